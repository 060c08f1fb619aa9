import QtQuick
import CorvaneRidira.Kit
import CorvaneRidira.Ridira

// A space's Policy tab: the policy as the server reports it, and the form that changes it from
// its effective values.
Column {
    id: policy
    objectName: "storagePolicy"
    property string base
    width: parent ? parent.width : 600

    ApiContent {
        width: parent.width
        path: policy.base + "/policy"
        delegate: Component {
            Loader {
                id: holder
                property var data
                width: parent ? parent.width : 0
                sourceComponent: Column {
                    width: holder.width
                    spacing: 16
                    DataDetails { width: parent.width; data: holder.data }
                    ResourceFormButton {
                        objectName: "editStoragePolicy"
                        control: StoragePolicyRules.policyForm(policy.base, holder.data)
                    }
                }
            }
        }
    }
}
