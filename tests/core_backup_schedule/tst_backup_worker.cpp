/*
 * Builds a test program whose class holds no test functions.
 */
#include "support/test_support.h"
class T : public QObject {
    Q_OBJECT
};
CR_TEST_MAIN(T)
#include "tst_backup_worker.moc"
