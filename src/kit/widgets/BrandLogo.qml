import QtQuick
import CorvaneRidira.Kit

// The product mark, one raster image per brightness, fitted inside width x width / 3.
Image {
    id: logo
    property bool dark: Theme.dark
    height: width / 3
    fillMode: Image.PreserveAspectFit
    smooth: true
    mipmap: true
    source: dark ? "qrc:/assets/branding/logo-dark.png" : "qrc:/assets/branding/logo-light.png"
    sourceSize.width: width * 2
    Accessible.role: Accessible.Graphic
    Accessible.name: "Corvane Ridira"
}
