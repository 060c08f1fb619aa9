import QtQuick
import QtQuick.Controls.Basic
import QtWebEngine
import QtWebChannel
import CorvaneRidira.Kit
import CorvaneRidira.Auth

// The service's phone-proof page in a private, transparent web view, full screen over the window.
// The page may show only the trusted proof address; its one accepted answer closes it.
Item {
    id: page
    objectName: "smsVerificationPage"
    required property SmsVerificationState proof
    property bool anchorsToParent: false
    anchors.fill: parent
    focus: true
    Keys.onEscapePressed: page.proof.close()
    Keys.onBackPressed: page.proof.close()

    Rectangle {
        anchors.fill: parent
        color: Theme.color.pageBackground
    }

    WebChannel {
        id: channel
    }

    WebEngineView {
        id: web
        objectName: "smsWebView"
        anchors.fill: parent
        backgroundColor: "transparent"
        profile: WebEngineProfile {
            offTheRecord: true
        }
        settings.javascriptEnabled: true
        webChannel: channel
        url: page.proof.pageUrl
        Component.onCompleted: channel.registerObject(page.proof.handler, page.proof.bridge)
        onUrlChanged: page.proof.currentUrl = url
        onNavigationRequested: function (request) {
            if (!page.proof.allowNavigation(request.url, request.isMainFrame))
                request.action = WebEngineNavigationRequest.IgnoreRequest;
        }
        onNewWindowRequested: function (request) {
            // Nothing is opened: the request is refused.
            page.proof.windowRefused();
        }
        onLoadingChanged: function (info) {
            if (info.status === WebEngineView.LoadSucceededStatus) {
                if (page.proof.loadFinished(info.url))
                    web.runJavaScript(page.proof.bridgeScript(), function () {
                        web.runJavaScript(page.proof.injectionScript(), function () { page.proof.injected(); });
                    });
            } else if (info.status === WebEngineView.LoadFailedStatus && page.proof.isTrusted(info.url)) {
                page.proof.loadFailed(info.errorDomain === WebEngineView.HttpErrorDomain);
            }
        }
    }

    Rectangle {
        objectName: "smsLoadingCover"
        anchors.fill: parent
        visible: page.proof.loading && page.proof.error.length === 0
        color: Theme.color.pageBackground
        Column {
            anchors.centerIn: parent
            width: 380
            spacing: 16
            BrandLogo {
                width: 205
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Label {
                width: parent.width
                text: "Verify your number"
                font.pointSize: 26
                font.bold: true
                color: Theme.color.onSurface
                horizontalAlignment: Text.AlignHCenter
                Accessible.name: text
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                BusyIndicator {
                    width: 18
                    height: 18
                    padding: 0
                    running: parent.visible
                    anchors.verticalCenter: parent.verticalCenter
                    contentItem: Item {
                        Canvas {
                            anchors.fill: parent
                            onPaint: {
                                const ctx = getContext("2d");
                                ctx.reset();
                                ctx.lineWidth = 2;
                                ctx.strokeStyle = Theme.color.primary;
                                ctx.beginPath();
                                ctx.arc(width / 2, height / 2, width / 2 - 1, 0, Math.PI * 1.5);
                                ctx.stroke();
                            }
                            RotationAnimator on rotation {
                                from: 0
                                to: 360
                                duration: 900
                                loops: Animation.Infinite
                                running: true
                            }
                        }
                    }
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Preparing secure SMS verification..."
                    color: Theme.color.onSurfaceVariant
                    Accessible.name: text
                }
            }
        }
    }

    Rectangle {
        objectName: "smsErrorCover"
        anchors.fill: parent
        visible: page.proof.error.length > 0
        color: Theme.color.pageBackground
        Label {
            objectName: "smsError"
            anchors.centerIn: parent
            width: Math.min(380, parent.width - 40)
            text: page.proof.error
            color: Theme.color.onSurface
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    AuthButton {
        objectName: "smsBackButton"
        kind: "text"
        x: 12
        y: 12
        text: "Back"
        leftPadding: 36
        onClicked: page.proof.close()
        AppIcon {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow-back"
            size: 20
            color: Theme.buttonText
        }
    }
}
