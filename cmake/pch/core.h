// Precompiled for the core and what builds on it: base, Qt Network and QCoro.
#include "base.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroAsyncGenerator>
#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
