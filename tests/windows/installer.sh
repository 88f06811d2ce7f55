#!/usr/bin/env bash
# The NSIS installer under wine, as a user meets it. Each scenario runs in a
# fresh prefix:
#
#   per-user     a silent install for the current user puts the files, the
#                shortcut and the uninstall entry where they belong, and
#                nothing under HKLM; the shortcut starts the program; then,
#                with the program running and a setting just changed, the
#                silent uninstall closes it (exit status 0), the setting
#                stays, and nothing of the installation is left
#   update       installing over a running copy closes it first and puts the
#                new files in place; a copy that does not close makes a
#                silent install fail with status 32 and an interactive one
#                ask, without touching a file; the program started from the
#                last page has a clean path and is started by the shell
#   all-users    an all-users install, from the command line (/AllUsers) and
#                from the installer's page, each to start at sign-in for
#                everyone (HKLM's Run key), and its uninstall
#   sign-in      "Start Vartel RNG when I sign in": off unless chosen, a Run
#                value of the user's own for a per-user install
#                (/StartAtSignIn), which wine's start of a session runs,
#                leaving one card when one runs already; an update keeps it
#                and Windows' turning it off (StartupApproved); the
#                uninstaller removes both
#
#   tests/windows/installer.sh WINDOWS_BUILD SCENARIO
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ "${1:-}" != --inside ]]; then
    build="${1:?usage: $0 WINDOWS_BUILD per-user|update|all-users|sign-in}"
    scenario="${2:?usage: $0 WINDOWS_BUILD per-user|update|all-users|sign-in}"
    require_wine_session cmake xdotool
    windows_build_ready "$build"
    # Absolute: the scenarios run from inside the prefix.
    build="$(cd "$build" && pwd)"
    installers=("$build"/VartelRNG-*-win64.exe)
    zips=("$build"/VartelRNG-*-win64.zip)
    if [[ ! -f "${installers[0]}" ]]; then
        command -v makensis >/dev/null 2>&1 || skip "makensis not found (Debian package nsis): no installer to test"
        fail "no installer in $build (windows_package_NSIS makes it)"
    fi
    [[ -f "${zips[0]}" ]] || fail "no ZIP in $build (windows_package_ZIP makes it)"
    exec /usr/bin/python3 "$root/tests/xsession" "$0" --inside "$build" "$scenario" "${installers[0]}" "${zips[0]}"
fi
build=$2
scenario=$3
installer=$4
zip=$5
probe="$build/window_probe.exe"
version="$(basename "$installer" .exe)"
version="${version#VartelRNG-}"
version="${version%-win64}"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Vartel RNG'
run_key='Software\Microsoft\Windows\CurrentVersion\Run'
approved_key='Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'
# Exit status of a silent installer that could not close the program.
still_running=32

# C:\... as a path of this machine.
unix_path() {
    local path=${1//\\//}
    echo "$WINEPREFIX/drive_c/${path#[Cc]:/}"
}

# The values of a registry key as NAME=VALUE lines (empty when it does not exist).
reg_values() {
    "$WINE64" reg query "$1" 2>/dev/null | tr -d '\r' |
        sed -n 's/^    \([^ ].*\)    REG_[A-Z_]*    \(.*\)$/\1=\2/p; s/^    \([^ ].*\)    REG_[A-Z_]*$/\1=/p'
}

reg_value() {
    reg_values "$1" | sed -n "s/^$2=//p"
}

reg_exists() {
    "$WINE64" reg query "$1" >/dev/null 2>&1
}

# The checksums of every file below a folder, by path.
tree_digest() {
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum)
}

# What the installer must put into the folder: the portable program and the uninstaller.
expected_files() {
    tree_digest "$files/portable" | grep -v ' \./Uninstall\.exe$'
}

installed_digest() {
    tree_digest "$1" | grep -v ' \./Uninstall\.exe$'
}

# Runs the installer silently with the given options; sets $installed_status.
install_silently() {
    installed_status=0
    "$WINE64" "$installer" /S "$@" || installed_status=$?
}

# Checks the installation of one mode: ROOT is HKCU or HKLM, FOLDER the
# Windows path it must be in, SHORTCUT the shortcut's path here.
check_installed() {
    local root=$1 folder=$2 shortcut=$3 unix entry size
    unix="$(unix_path "$folder")"
    [[ -f "$unix/Uninstall.exe" ]] || fail "no uninstaller in $folder"
    diff <(expected_files) <(installed_digest "$unix") >"$files/diff" ||
        fail "the files in $folder are not the program's: $(head -n5 "$files/diff")"
    [[ -f "$shortcut" ]] || fail "no shortcut ${shortcut#"$WINEPREFIX/drive_c/"}"
    entry="$(reg_values "$root\\$uninstall_key")"
    [[ -n "$entry" ]] || fail "no uninstall entry under $root"
    echo "$entry" | sed 's/^/  /'
    local -A want=(
        [DisplayName]="Vartel RNG" [DisplayVersion]="$version" [Publisher]="Vartel RNG"
        [DisplayIcon]="$folder\\VartelRNG.exe" [InstallLocation]="$folder"
        [UninstallString]="\"$folder\\Uninstall.exe\"" [QuietUninstallString]="\"$folder\\Uninstall.exe\" /S"
        [NoModify]=0x1 [NoRepair]=0x1)
    local name value
    for name in "${!want[@]}"; do
        value="$(echo "$entry" | sed -n "s/^$name=//p")"
        [[ "$value" == "${want[$name]}" ]] || fail "$root uninstall entry: $name is '$value', not '${want[$name]}'"
    done
    # In KiB, as Windows reads it; the files' own sizes, give or take rounding.
    size="$(echo "$entry" | sed -n 's/^EstimatedSize=//p')"
    local bytes
    bytes="$(du -sb --apparent-size "$unix" | cut -f1)"
    ((size > 0 && size * 1024 <= bytes + 64 * 1024 && size * 1024 >= bytes - 64 * 1024)) ||
        fail "EstimatedSize is $((size)) KiB for $bytes bytes"
}

# Everything of the program in the prefix once the wine server has written
# the registry back: files and folders named after it anywhere on C:, and
# registry keys and values naming it.
traces() {
    wait_wineserver
    (cd "$WINEPREFIX/drive_c" && find . -iname '*vartel*' | sed 's/^\./C:/')
    grep -i -n 'vartel' "$WINEPREFIX/system.reg" | sed 's/^/system.reg:/' || true
    grep -i -n 'vartel' "$WINEPREFIX/user.reg" | sed 's/^/user.reg:/' || true
}

# Only the user's settings may remain once the program is uninstalled.
check_nothing_left() {
    local left
    left="$(traces | grep -v '^user\.reg:[0-9]*:\[Software\\\\Vartel RNG\\\\Settings\]' || true)"
    [[ -z "$left" ]] || fail "left behind:"$'\n'"$left"
}

# Starts the installed program from its folder; sets $app_pid.
start_program() {
    local folder=$1
    (cd "$(unix_path "$folder")" && exec "$WINE64" VartelRNG.exe) >>"$files/program.out" 2>&1 &
    app_pid=$!
    "$WINE64" "$probe" instance 60 >"$files/instance" || fail "the program did not start within 60 s"
    "$WINE64" "$probe" find "$title" 30 >/dev/null || fail "no window titled \"$title\" within 30 s"
}

# Waits for the program started by start_program to exit, and checks that
# it exited with status 0.
wait_program_exit() {
    local what=$1 i status=0
    for ((i = 0; i < 100; i++)); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -0 "$app_pid" 2>/dev/null && fail "the program still runs 20 s after $what"
    wait "$app_pid" || status=$?
    [[ -s "$files/program.out" ]] && sed 's/^/program: /' "$files/program.out"
    : >"$files/program.out"
    ((status == 0)) || fail "the program exited with status $status after $what"
}

# The Linux process of the program under wine, for SIGSTOP: the one whose
# wine prefix is this test's.
program_process() {
    local pid
    for pid in $(pgrep -f 'VartelRNG\.exe'); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# Runs the silent uninstaller of FOLDER and waits until it has finished: it
# runs on from a copy of itself, so its own exit says nothing.
uninstall_silently() {
    local folder=$1 unix i
    unix="$(unix_path "$folder")"
    "$WINE64" "$unix/Uninstall.exe" /S || fail "the uninstaller exited with status $?"
    for ((i = 0; i < 100; i++)); do
        [[ -e "$unix" ]] || break
        sleep 0.2
    done
}

per_user() {
    local user_folder folder shortcut i

    step "installing for the current user, silently"
    install_silently
    ((installed_status == 0)) || fail "the installer exited with status $installed_status"
    folder="$(reg_value "HKCU\\$uninstall_key" InstallLocation)"
    user_folder="$("$WINE64" cmd /c echo %LOCALAPPDATA% | tr -d '\r')"
    [[ "$folder" == "$user_folder\\Programs\\Vartel RNG" ]] ||
        fail "installed into '$folder', not into the user's programs folder $user_folder\\Programs"
    shortcut="$(unix_path "$("$WINE64" cmd /c echo %APPDATA% | tr -d '\r')")/Microsoft/Windows/Start Menu/Programs/Vartel RNG.lnk"
    check_installed HKCU "$folder" "$shortcut"
    ! reg_exists "HKLM\\$uninstall_key" || fail "an uninstall entry under HKLM"
    ! reg_exists 'HKLM\Software\Vartel RNG' || fail "a key HKLM\\Software\\Vartel RNG"
    [[ -z "$(reg_value "HKCU\\$run_key" "Vartel RNG")" ]] || fail "a sign-in start though none was chosen"
    [[ ! -e "$WINEPREFIX/drive_c/Program Files/Vartel RNG" ]] || fail "files under Program Files"
    [[ -z "$(traces | grep '^system\.reg:')" ]] || fail "HKLM names the program: $(traces | grep '^system\.reg:')"

    step "starting the program from its shortcut"
    "$WINE64" start /unix "$shortcut" >/dev/null 2>&1 || fail "the shortcut does not start"
    "$WINE64" "$probe" find "$title" 60 >/dev/null || fail "no window titled \"$title\" within 60 s of starting the shortcut"
    "$WINE64" "$probe" close "$title" || fail "could not close the window"
    for ((i = 0; i < 100; i++)); do
        "$WINE64" "$probe" find "$title" 0 >/dev/null || break
        sleep 0.2
    done
    ((i < 100)) || fail "the window is still there 20 s after WM_CLOSE"

    step "starting the installed program and opening its settings"
    start_program "$folder"
    local closed_size open_size
    closed_size="$("$WINE64" "$probe" find "$title" 0 | grep '^width=' | tr -d '\r')"
    "$WINE64" "$probe" rightclick "$title" || fail "could not right-click the card"
    for ((i = 0; i < 50; i++)); do
        open_size="$("$WINE64" "$probe" find "$title" 0 | grep '^width=' | tr -d '\r')"
        [[ "$open_size" != "$closed_size" ]] && break
        sleep 0.2
    done
    [[ "$open_size" != "$closed_size" ]] || fail "a right click did not open the settings panel"

    step "uninstalling silently while it runs"
    uninstall_silently "$folder"
    wait_program_exit "the uninstaller closed it"
    [[ ! -e "$(unix_path "$folder")" ]] || fail "the install folder is still there: $(ls -A "$(unix_path "$folder")")"
    wait_wineserver
    grep -A12 '^\[Software\\\\Vartel RNG\\\\Settings\]' "$WINEPREFIX/user.reg" | grep -q '^"settings_visible"="true"' ||
        fail "the setting changed just before the uninstall is not in the registry"
    check_nothing_left
    step "passed"
}

update() {
    local folder unix before
    step "installing for the current user, silently"
    install_silently
    ((installed_status == 0)) || fail "the installer exited with status $installed_status"
    folder="$(reg_value "HKCU\\$uninstall_key" InstallLocation)"
    unix="$(unix_path "$folder")"

    # An outdated file, as an earlier version would have left it; the PE
    # loader ignores bytes past the image, so the program still starts.
    echo "an earlier version" >>"$unix/Qt6Widgets.dll"

    step "installing again over the running program"
    start_program "$folder"
    install_silently
    ((installed_status == 0)) || fail "the installer exited with status $installed_status over the running program"
    wait_program_exit "the installer closed it"
    diff <(expected_files) <(installed_digest "$unix") >"$files/diff" ||
        fail "the new files are not in place: $(head -n5 "$files/diff")"

    step "installing over a program that does not close"
    echo "an earlier version" >>"$unix/Qt6Widgets.dll"
    before="$(tree_digest "$unix")"
    start_program "$folder"
    local process
    process="$(program_process)" || fail "no Linux process for the program"
    kill -STOP "$process"
    install_silently
    ((installed_status == still_running)) ||
        fail "the silent installer exited with status $installed_status, not $still_running"
    [[ "$(tree_digest "$unix")" == "$before" ]] || fail "the installer changed files though the program still ran"

    step "the same, interactively: it asks, and goes on once the program is gone"
    "$WINE64" "$installer" >"$files/installer.out" 2>&1 &
    local installer_pid=$! setup="Vartel RNG Setup"
    "$WINE64" "$probe" click "$setup" "Next >" 60 || fail "no welcome page"
    "$WINE64" "$probe" click "$setup" "Only for me (no administrator rights needed)" 20 || fail "no page to choose the users"
    "$WINE64" "$probe" click "$setup" "Next >" 20 || fail "no Next on the page of the users"
    "$WINE64" "$probe" click "$setup" "Install" 20 || fail "no Install on the folder page"
    "$WINE64" "$probe" button "$setup" "Retry" 30 || fail "the installer did not ask about the running program"
    [[ "$(tree_digest "$unix")" == "$before" ]] || fail "the installer changed files before the program was closed"
    # Woken, the program takes the close message it was sent; Retry then finds it gone.
    kill -CONT "$process"
    wait_program_exit "the interactive installer closed it"
    "$WINE64" "$probe" click "$setup" "Retry" 0 || fail "the question went away by itself"
    "$WINE64" "$probe" button "$setup" "Finish" 60 || fail "no last page"
    local setup_pid
    setup_pid="$("$WINE64" "$probe" find "$setup" 0 | tr -d '\r' | sed -n 's/^pid=//p')"
    "$WINE64" "$probe" click "$setup" "Finish" 0 || fail "no Finish"
    wait "$installer_pid" || fail "the interactive installer exited with status $?"
    diff <(expected_files) <(installed_digest "$unix") >"$files/diff" ||
        fail "the new files are not in place: $(head -n5 "$files/diff")"

    step "the program started from the last page"
    local started
    started="$("$WINE64" "$probe" instance 60 | tr -d '\r')" || fail "the last page started no program"
    echo "$started" | sed 's/^/  /'
    [[ "$started" == *$'\n'"command_line=\"$folder\\VartelRNG.exe\""* ]] ||
        fail "the program's command line is not \"$folder\\VartelRNG.exe\""
    # Wine reports every process as elevated, so what is checked is that the
    # installer handed the start to the shell rather than starting it itself.
    [[ -n "$setup_pid" && "$started" != *$'\n'"parent_pid=$setup_pid"$'\n'* ]] ||
        fail "the installer (process $setup_pid) started the program itself, with its own rights"
    "$WINE64" "$probe" find "$title" 30 >/dev/null || fail "the program started from the last page shows no card"
    "$WINE64" "$probe" close "$title" || fail "could not close the window"
    step "passed"
}

all_users() {
    local folder="C:\\Program Files\\Vartel RNG" common_programs
    common_programs="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"

    step "installing for all users, silently, to start at sign-in (/AllUsers /StartAtSignIn)"
    install_silently /AllUsers /StartAtSignIn
    ((installed_status == 0)) || fail "the installer exited with status $installed_status"
    check_installed HKLM "$folder" "$common_programs/Vartel RNG.lnk"
    ! reg_exists "HKCU\\$uninstall_key" || fail "an uninstall entry under HKCU"
    [[ "$(reg_value "HKLM\\$run_key" "Vartel RNG")" == "\"$folder\\VartelRNG.exe\"" ]] ||
        fail "HKLM's Run value is '$(reg_value "HKLM\\$run_key" "Vartel RNG")', not the installed program"
    [[ -z "$(reg_value "HKCU\\$run_key" "Vartel RNG")" ]] || fail "a Run value of the user's own"

    step "uninstalling silently while the program runs"
    start_program "$folder"
    uninstall_silently "$folder"
    wait_program_exit "the uninstaller closed it"
    check_nothing_left

    step "installing for all users from the installer's pages"
    "$WINE64" "$installer" >"$files/installer.out" 2>&1 &
    local installer_pid=$! setup="Vartel RNG Setup"
    "$WINE64" "$probe" click "$setup" "Next >" 60 || fail "no welcome page"
    "$WINE64" "$probe" click "$setup" "For anyone who uses this computer (needs administrator rights)" 20 ||
        fail "no choice of all users"
    "$WINE64" "$probe" click "$setup" "Next >" 20 || fail "no Next on the page of the users"
    "$WINE64" "$probe" click "$setup" "Install" 20 || fail "no Install on the folder page"
    "$WINE64" "$probe" click "$setup" "Start Vartel RNG" 60 || fail "no last page"
    "$WINE64" "$probe" click "$setup" "Start Vartel RNG when I sign in" 20 || fail "no choice to start at sign-in"
    "$WINE64" "$probe" click "$setup" "Finish" 20 || fail "no Finish"
    wait "$installer_pid" || fail "the interactive installer exited with status $?"
    check_installed HKLM "$folder" "$common_programs/Vartel RNG.lnk"
    [[ "$(reg_value "HKLM\\$run_key" "Vartel RNG")" == "\"$folder\\VartelRNG.exe\"" ]] ||
        fail "the box on the last page made no sign-in start for everyone"

    step "uninstalling silently"
    uninstall_silently "$folder"
    check_nothing_left
    step "passed"
}

# The cards on the screen, as X windows.
cards() {
    xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | wc -l
}

sign_in() {
    local folder approved
    step "installing for the current user, silently, to start at sign-in"
    install_silently /StartAtSignIn
    ((installed_status == 0)) || fail "the installer exited with status $installed_status"
    folder="$(reg_value "HKCU\\$uninstall_key" InstallLocation)"
    [[ "$(reg_value "HKCU\\$run_key" "Vartel RNG")" == "\"$folder\\VartelRNG.exe\"" ]] ||
        fail "HKCU's Run value is '$(reg_value "HKCU\\$run_key" "Vartel RNG")', not the installed program"
    [[ -z "$(reg_value "HKLM\\$run_key" "Vartel RNG")" ]] || fail "a Run value for everyone"

    step "a new session (wineboot) starts the card"
    "$WINE64" wineboot >/dev/null 2>&1 || true
    "$WINE64" "$probe" find "$title" 60 >/dev/null || fail "the sign-in start shows no card within 60 s"
    step "a second sign-in start while the card runs leaves one card"
    "$WINE64" wineboot >/dev/null 2>&1 || true
    sleep 3
    (($(cards) == 1)) || fail "$(cards) cards after a second sign-in start"

    step "Windows turns it off; an update keeps the start and its being off"
    # As Task Manager's Startup page writes it: disabled, with the time.
    "$WINE64" reg add "HKCU\\$approved_key" /v "Vartel RNG" /t REG_BINARY /d 030000001f2e3d4c5b6a7988 /f \
        >/dev/null 2>&1 || fail "could not turn the start off"
    install_silently
    ((installed_status == 0)) || fail "the update exited with status $installed_status"
    [[ "$(reg_value "HKCU\\$run_key" "Vartel RNG")" == "\"$folder\\VartelRNG.exe\"" ]] ||
        fail "the update lost the sign-in start"
    approved="$(reg_value "HKCU\\$approved_key" "Vartel RNG")"
    [[ "${approved,,}" == 030000001f2e3d4c5b6a7988 ]] || fail "the update lost Windows' turning it off: '$approved'"

    step "uninstalling silently"
    uninstall_silently "$folder"
    check_nothing_left
    step "passed"
}

run() {
    # A path the installer got wrong lands on wine's C: then, not on the root
    # of this machine (wine's Z:).
    cd "$WINEPREFIX/drive_c"
    files="$WINEPREFIX/test-files"
    mkdir -p "$files/portable"
    (cd "$files" && cmake -E tar xf "$zip" && mv VartelRNG-*-win64/* portable/)
    [[ -z "$(traces)" ]] || fail "the fresh prefix already names the program: $(traces)"
    case "$scenario" in
    per-user) per_user ;;
    sign-in) sign_in ;;
    update) update ;;
    all-users) all_users ;;
    *) fail "unknown scenario $scenario" ;;
    esac
}

with_fresh_prefix run
