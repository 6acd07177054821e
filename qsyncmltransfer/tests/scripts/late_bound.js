// What a script host sees of QSyncMLTransfer.dll: the enumerator by its ProgIDs, late bound.
// Exit code 0 when every check holds.
var failures = 0;
function check(condition, text) {
    if (!condition) {
        WScript.Echo("FAILED: " + text);
        failures++;
    }
}

var enumerator = new ActiveXObject("QSyncMLTransfer.QSyncMLTransferEnum");
check(typeof enumerator == "object", "the enumerator by its ProgID");
var versioned = new ActiveXObject("QSyncMLTransfer.QSyncMLTransferEnum.1");
check(typeof versioned == "object", "the enumerator by its versioned ProgID");
var raised = false;
try {
    enumerator.NoSuchMember();
} catch (e) {
    raised = true;
}
check(raised, "the enumerator's dispatch interface has no members of its own");

WScript.Echo(failures == 0 ? "all checks held" : failures + " checks failed");
WScript.Quit(failures == 0 ? 0 : 1);
