// Every line icon renders in the colour asked for; unknown or unsafe names give an empty image.
// The brand marks decode at the width asked for; anything but a plain file name gives none.
#include "kit/widgets/brand_image_provider.h"
#include "kit/widgets/icon_provider.h"
#include "test_support.h"

#include <QDir>

using namespace cr;

// Asks the two image providers for pictures directly and judges what comes back by its pixels and
// size. The shared painted helper turns an image into a count of nearly opaque pixels, so a test
// can tell a drawing from an empty result without stored reference images. Icon ids come from the
// resource folder, while brand marks use a table in which width 0 stands for a refused name.
class TestIcons : public QObject {
    Q_OBJECT

    static int painted(const QImage& image, QColor* seen = nullptr) {
        // Alpha above 200 leaves out soft edge pixels. A null image has no rows and gives 0; seen
        // then keeps its old value, otherwise it ends as the last counted pixel.
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 200) {
                    ++n;
                    if (seen)
                        *seen = c;
                }
            }
        return n;
    }

private Q_SLOTS:
    void everyIconDrawsInTheRequestedColour() {
        IconProvider provider;
        const QStringList names = QDir(QStringLiteral(":/assets/icons")).entryList({QStringLiteral("*.svg")});
        // Without this floor, an empty resource folder would let the loop pass without testing
        // anything.
        QVERIFY(names.size() >= 20);
        for (const QString& file : names) {
            const QString name = file.chopped(4);
            QSize size;
            // %23 is the encoded # sign, so the colour asked for is #cc0000.
            const QImage image = provider.requestImage(name + QStringLiteral("?color=%23cc0000"), &size, QSize(48, 48));
            QCOMPARE(size, QSize(48, 48));
            QColor seen;
            QVERIFY2(painted(image, &seen) > 20, qPrintable(name));
            QVERIFY2(seen.red() > 150 && seen.green() < 60 && seen.blue() < 60, qPrintable(name));
        }
    }

    void unknownAndUnsafeNamesDrawNothing() {
        IconProvider provider;
        for (const char* id : {"no-such-icon", "../branding/logo-light", "MAIL", "mail/../folder"})
            QCOMPARE(painted(provider.requestImage(QString::fromLatin1(id), nullptr, QSize(24, 24))), 0);
    }

    void brandMarksDecodeAtTheAskedWidthAndOnlyByName_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("width");
        QTest::newRow("light at 205") << QStringLiteral("logo-light.png") << 205;
        QTest::newRow("dark at 440") << QStringLiteral("logo-dark.png") << 440;
        QTest::newRow("path to a real mark refused") << QStringLiteral("../branding/logo-light.png") << 0;
        QTest::newRow("unknown") << QStringLiteral("no-such-logo.png") << 0;
    }
    void brandMarksDecodeAtTheAskedWidthAndOnlyByName() {
        QFETCH(QString, id);
        QFETCH(int, width);
        BrandImageProvider provider;
        QSize size;
        // Refused rows still ask for 205, so the empty result comes from the name and not from a
        // zero width.
        const QImage image = provider.requestImage(id, &size, QSize(width > 0 ? width : 205, 0));
        QCOMPARE(image.width(), width);
        QCOMPARE(size, image.size());
        if (width > 0) {
            // The mark keeps its 3:1 frame's proportions and has drawn pixels.
            QVERIFY(image.height() > 0 && image.height() < width);
            QVERIFY(painted(image) > 100);
        }
    }
};

CR_TEST_MAIN(TestIcons)
#include "tst_icons.moc"
