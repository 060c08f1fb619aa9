import QtQuick
import QtQuick.Window
import CorvaneRidira.Kit

// The product mark, one raster image per brightness, fitted inside width x width / 3.
Image {
    id: logo
    property bool dark: Theme.dark
    height: width / 3
    fillMode: Image.PreserveAspectFit
    smooth: true
    source: dark ? "image://brand/logo-dark.png" : "image://brand/logo-light.png"
    // Decoded at the pixels it covers, so it is drawn one to one and needs no mipmaps.
    sourceSize.width: Math.ceil(width * Screen.devicePixelRatio)
    Accessible.role: Accessible.Graphic
    Accessible.name: "Corvane Ridira"
}
