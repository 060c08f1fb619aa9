import QtQuick
import CorvaneRidira.Kit

// The billing form of an action that may cost money: the form posts the payload with the entered
// values as its input; a reply with a checkout link hands over to the browser once the link checks out.
QtObject {
    id: checkout
    property BillingTools commerce: BillingTools {}
    // The last hand-over's notice, for whoever wants to see it.
    property string lastNotice: ""

    function open(context, fields, payload, title) {
        var saved = null
        var named = {
            bodyTransform: function (body) {
                var out = {}
                for (var k in payload)
                    out[k] = payload[k]
                out.input = body
                return out
            },
            onSaved: function (data) { saved = data }
        }
        return KitSheets.apiForm(context, fields, "/api/v1/native/billing", title, named).then(function () {
            if (saved !== null && saved !== undefined)
                checkout.lastNotice = checkout.commerce.handOver(context, saved)
        })
    }
}
