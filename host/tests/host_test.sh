#!/bin/sh
# The host program against simulated phones: its output shows the phones, the transfers and the
# device events, and its exit status says what happened. Usage: host_test.sh wine-run qhost.exe folder
run="$1"
host="$2"
phones="$3"
fail=0
check() { # text pattern description
    if ! printf '%s\n' "$1" | grep -q -- "$2"; then
        echo "FAILED: $3"
        fail=1
    fi
}

rm -rf "$phones"
out=$("$run" "$host" --phones "Z:$phones" --qsync-phone HQ1 --diary-phone HD1 --remove-phone HD1 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "FAILED: exit status $status of a run that went well"; fail=1; }
check "$out" "created QSyncMLTransfer.QSyncMLTransferEnum" "the enumerator by its ProgID"
check "$out" "\[event\] phone HQ1 connected: medium 1 (USB)" "the device event of the QSync phone"
check "$out" "\[event\] phone HD1 connected" "the device event of the diary phone"
check "$out" "^  HQ1: medium 1 (USB)" "the phone in the listing"
check "$out" "^transfers: " "the transfer listing"
check "$out" "\[event\] phone HD1 disconnected" "the device event of the phone removed at run time"
check "$out" "type storage, phone Simulated HQ1, UID HQ1-trs" "the QSync phone's storage transfer"
check "$out" "type sync, phone Simulated HQ1, UID HQ1-trs" "the QSync phone's sync transfer"
check "$out" "storage c:.: [0-9]* of [0-9]* bytes free" "the phone's storages"
check "$out" "type daylume, phone Simulated HD1, UID HD1-dy2" "the diary phone's transfer"

# A full round with the QSync phone: each request ends, the thumbnail has its size.
rm -rf "$phones"
out=$("$run" "$host" --phones "Z:$phones" --qsync-phone HQ2 --round HQ2 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "FAILED: exit status $status of the round"; fail=1; }
check "$out" "^send: 3 photos" "the round's Send"
check "$out" "image/jpeg  photo1.jpg" "the round's listing shows the photos sent"
check "$out" "thumbnail .*: 160 x 120" "the round's thumbnail"
check "$out" "^round complete" "the round's end"
check "$out" "\[event\] send: item status photo1.jpg: 1 (sent)" "a sent photo's item status, named"
check "$out" "\[event\] fetch: finished" "the end of a request, named"
check "$out" "\[progress\] send .*overall \[####################\] 100%" "the Send's final bar"
if printf '%s\n' "$out" | grep -q -e "event type" -e "Bluetooth"; then
    echo "FAILED: an event printed by its numbers, or a USB phone's work called Bluetooth"; fail=1
fi
# Off a console a bar line comes only when the share moves by a tenth or the item changes.
bars=$(printf '%s\n' "$out" | grep -c "^\[progress\]")
[ "$bars" -le 40 ] || { echo "FAILED: $bars progress lines in one round"; fail=1; }

# A round with the diary phone: the phone's own object arrives and is answered, the host's items
# are sent and acknowledged.
rm -rf "$phones"
out=$("$run" "$host" --phones "Z:$phones" --diary-phone HD2 --diary-round HD2 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "FAILED: exit status $status of the diary round"; fail=1; }
check "$out" "^send: 2 photos, a note and a tag" "the diary round's Send"
check "$out" "received image/jpeg .*taken-on-phone.jpg" "the phone's own object reached the host"
check "$out" "\[event\] send: item status diary1.jpg: 1 (sent)" "the phone's acknowledgements as item statuses"
check "$out" "^diary round complete" "the diary round's end"

out=$("$run" "$host" --help 2>&1)
status=$?
[ "$status" -eq 0 ] || { echo "FAILED: --help exit status $status"; fail=1; }
check "$out" "usage: qhost" "--help describes the program"

out=$("$run" "$host" --no-such-option 2>&1)
status=$?
[ "$status" -eq 2 ] || { echo "FAILED: a bad command line exits with $status, not 2"; fail=1; }

# A device event that cannot come: removing a phone that was never connected fails the run.
out=$("$run" "$host" --phones "Z:$phones" --remove-phone NEVER --wait 500 2>&1)
status=$?
[ "$status" -ne 0 ] || { echo "FAILED: removing an unknown phone reported success"; fail=1; }

rm -rf "$phones"
[ "$fail" -eq 0 ] && echo "host test passed"
exit "$fail"
