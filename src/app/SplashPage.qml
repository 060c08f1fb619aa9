import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira
import QtQuick.Controls.Basic

// The first page of every window: the logo over a small spinner while the session is worked out.
Item {
    id: page
    objectName: "splashPage"
    property bool dark: Theme.dark

    SplashPageState {
        id: splashState
    }
    Component.onCompleted: splashState.start()

    Column {
        anchors.centerIn: parent
        spacing: 28

        BrandLogo {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 220
            dark: page.dark
        }

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 20
            height: 20
            padding: 0
            running: true
            Accessible.name: "Loading"
            contentItem: Item {
                implicitWidth: 20
                implicitHeight: 20
                // The track is a texture like the arc: the first frame then needs no antialiased
                // geometry, one shader pipeline fewer before anything shows.
                SvgMark {
                    anchors.fill: parent
                    source: "qrc:/assets/icons/spinner-track.svg"
                    color: Theme.color.outlineVariant
                }
                // A quarter arc turning over the track; drawn once, then only rotated.
                SvgMark {
                    anchors.fill: parent
                    source: "qrc:/assets/icons/spinner-arc.svg"
                    color: Theme.color.primary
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
    }
}
