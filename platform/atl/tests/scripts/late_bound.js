// What a script host sees: the test class and the item library by ProgID, late bound through
// their type libraries. Exit code 0 when every check holds.
var failures = 0;
function check(condition, text) {
    if (!condition) {
        WScript.Echo("FAILED: " + text);
        failures++;
    }
}

var object = new ActiveXObject("QSyncTest.AtlTestObject");
check(object.Add(2, 3) == 5, "Add through IDispatch");
object.Text = "from script";
check(object.Text == "from script", "Text property");
var raised = false;
try {
    object.Fail("script error");
} catch (e) {
    raised = e.description == "script error";
}
check(raised, "error information reaches the script");

var item = new ActiveXObject("QItems.QItem");
item.Properties.Add(42, "Size", "#config");
check(item.Properties.Item("Size", "#config") == 42, "item property");
check(item.Properties.Exists("Size", "#config"), "Exists");
var list = new ActiveXObject("QItems.QEnum");
list.Add(item);
check(list.Count == 1, "list count");
check(list.Find("Size", "#config", 42) != null, "find");
var copy = new ActiveXObject("QItems.QItem");
copy.LoadXML(item.XML);
check(copy.Properties.Item("Size", "#config") == 42, "text form through a script");

WScript.Echo(failures == 0 ? "all checks held" : failures + " checks failed");
WScript.Quit(failures == 0 ? 0 : 1);
