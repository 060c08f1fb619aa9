#pragma once

// Certificate authorities for the streamed transfers, beside the system's trust store.

#include <QByteArray>

namespace cr {

// Adds authorities (PEM) that every streamed transfer of this process trusts from now on; for test
// servers with certificates of their own.
void trustStreamedAuthorities(const QByteArray& pem);

} // namespace cr
