#pragma once

// The help center of the local service: a search over its topics and one topic by its slug.

#include "dev_service.h"

namespace devservice {

struct HelpArea {
    static constexpr const char* key = "help";

    // {slug, title, summary, description, updatedAt}, in the order the search lists them.
    Json topics;
    HelpArea();
};

HelpArea& helpArea(DevService& service);

} // namespace devservice
