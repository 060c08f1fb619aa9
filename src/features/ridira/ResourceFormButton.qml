import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// A form button of the resource catalog: its label, request, inputs, defaults and impact, its
// named body check, and the result sheet some forms open once saved.
ApiFormButton {
    id: button
    property var control: ({})
    label: control.label || ""
    path: control.path || ""
    method: control.method || "POST"
    fields: control.fields || []
    defaults: control.defaults || ({})
    impact: control.impact === true
    // Set once: a binding that yields a function would not hand it over as a value.
    Component.onCompleted: {
        if (!control.transform)
            return
        var transform = control.transform
        var expected = control.expected || ""
        bodyTransform = function (body) {
            var r = RidiraCatalog.transformBody(transform, body, expected)
            if (r.body === undefined) {
                var e = new Error(r.message)
                e.status = r.status
                throw e
            }
            return r.body
        }
    }
    onSaved: function (data) {
        if (control.resultTitle)
            AppBottomSheet.show(button, resultSheet, control.resultTitle,
                                { linkId: control.resultLinkId, contentProperties: { data: data } })
    }
    Component {
        id: resultSheet
        DataDetails {
            property var overlayRoute: null
        }
    }
}
