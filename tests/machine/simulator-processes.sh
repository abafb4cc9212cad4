# Sourced by the scripts that watch the dock simulator's processes; found by
# their command lines and parent ids in /proc, independent of what the
# simulator says of itself. Read with shell builtins: a process started for
# every entry of /proc takes minutes on a busy machine.
. "$(dirname "${BASH_SOURCE[0]}")/waits.sh"

# simulator_pids ROOT: the running simulators serving the machine folder ROOT.
simulator_pids() {
    local dir command words
    for dir in /proc/[0-9]*; do
        mapfile -d '' -t words 2>/dev/null <"$dir/cmdline" || continue
        command="${words[*]} "
        [[ $command == *"/velmo-dock-simulator --root $1 " ]] && running "${dir#/proc/}" && echo "${dir#/proc/}"
    done
    return 0
}

# publishing PID: the simulator PID has started its publishers (the address
# and a service's), left in the array `publishers`.
publishing() {
    publishers=($(children "$1"))
    ((${#publishers[@]} >= 2))
}
