#include <QtTest>
class tst_batchrun : public QObject { Q_OBJECT };
QTEST_MAIN(tst_batchrun)
#include "tst_batchrun.moc"
