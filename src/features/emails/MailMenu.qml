import QtQuick
import QtQuick.Controls.Basic
import CorvaneRidira.Kit

// A small pop-up menu in the theme's colours (the mail rows' actions, the folder manager's options).
Menu {
    id: menu
    topPadding: 6
    bottomPadding: 6
    background: Rectangle {
        implicitWidth: 200
        radius: 10
        color: Theme.color.surfaceContainerHigh
        border.color: Theme.color.outlineVariant
    }
    delegate: MailMenuItem {}
}
