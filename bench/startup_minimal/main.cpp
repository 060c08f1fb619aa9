// The baseline of startup_bench: the least a Qt Quick window with a 10,000-row list needs, built
// like the app (a compiled QML module, the Basic style, a QQuickView of the app's size).

#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickView>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQuickView view;
    view.setTitle(QStringLiteral("startup_minimal"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setGeometry(10, 10, 1280, 800);
    view.setSource(QUrl(QStringLiteral("qrc:/StartupMinimal/Main.qml")));
    if (view.status() == QQuickView::Error)
        return 1;
    view.show();
    return application.exec();
}
