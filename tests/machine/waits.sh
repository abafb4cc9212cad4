# Sourced by the shell tests. Each step is said as it begins, so the log of a
# run that was cut off shows how far it got; every wait has a bound, and one
# that runs past it says so with the step it was on. Read with shell builtins
# where they can: a process started for every poll weighs on a busy machine.

step_now="setting up"
# step TEXT: the test begins the step TEXT.
step() {
    step_now=$*
    echo "-- $*"
}

# timed_out TEXT: the line of a wait that ran past its bound.
timed_out() { echo "TIMED OUT at step \"$step_now\": $*"; }

# running PID: the process exists and is not a zombie.
running() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

# children PID: the running processes whose parent is PID.
children() {
    local dir stat state parent
    for dir in /proc/[0-9]*; do
        read -r stat 2>/dev/null <"$dir/stat" || continue
        read -r state parent _ <<<"${stat##*) }"
        [[ $parent == "$1" && $state != Z ]] && echo "${dir#/proc/}"
    done
    return 0
}

# descendants PID [SPARE]: the running processes below PID, each before its
# own, but SPARE and those below it.
descendants() {
    local child
    for child in $(children "$1"); do
        [[ $child == "${2:-}" ]] && continue
        echo "$child"
        descendants "$child" "${2:-}"
    done
}

# Hundredths of a second since the machine started, in _waits_now: a clock
# nobody sets, read without starting a process.
_waits_clock() {
    local up
    read -r up _ </proc/uptime
    up=${up//[!0-9]/}
    _waits_now=$((10#$up))
}

# settles SECONDS COMMAND...: polls every 0.1 s until the command succeeds;
# fails once SECONDS (whole or with a fraction of tenths) have passed.
settles() {
    local _settles_limit _settles_start
    _settles_limit=$(_waits_hundredths "$1") || return 2
    shift
    _waits_clock
    _settles_start=$_waits_now
    until "$@"; do
        _waits_clock
        ((_waits_now - _settles_start < _settles_limit)) || return 1
        sleep 0.1
    done
}

# _waits_hundredths SECONDS: SECONDS (as 12 or 2.5) in hundredths.
_waits_hundredths() {
    [[ $1 =~ ^([0-9]+)(\.([0-9]))?$ ]] || {
        echo "waits: '$1' is no number of seconds" >&2
        return 1
    }
    echo $((10#${BASH_REMATCH[1]} * 100 + 10#${BASH_REMATCH[3]:-0} * 10))
}

_waits_ended() { ! running "$1"; }

# ends_within SECONDS PID WHAT: waits for the child PID, which is WHAT, and
# returns its status. One that still runs after SECONDS is named with the
# step and ended (TERM and CONT, KILL 5 s later), and the wait returns 124.
ends_within() {
    local limit=$1 pid=$2 what=$3
    if ! settles "$limit" _waits_ended "$pid"; then
        timed_out "$what (process $pid) did not end within $limit s; it is ended now"
        kill -TERM "$pid" 2>/dev/null
        kill -CONT "$pid" 2>/dev/null
        settles 5 _waits_ended "$pid" || kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        return 124
    fi
    wait "$pid"
}

# reads_within SECONDS FD NAME WHAT: reads a line from the descriptor FD into
# the variable NAME. No line within SECONDS, or the input's end, fails with a
# line that names WHAT and the step.
reads_within() {
    local _limit=$1 _fd=$2 _name=$3 _what=$4 _status=0
    if [[ -z $_fd ]]; then
        echo "FAILED at step \"$step_now\": $_what never came: the writer has ended"
        return 1
    fi
    IFS= read -r -t "$_limit" "$_name" <&"$_fd" || _status=$?
    ((_status == 0)) && return 0
    if ((_status > 128)); then
        timed_out "$_what did not come within $_limit s"
    else
        echo "FAILED at step \"$step_now\": the input ended before $_what"
    fi
    return 1
}

# within SECONDS COMMAND...: runs the command and returns its status. One that
# runs past SECONDS is ended (TERM, KILL 5 s later) and named with the step,
# and the status is 124.
within() {
    local limit=$1 status=0
    shift
    timeout -k 5 "$limit" "$@" || status=$?
    if ((status == 124 || status == 137)); then
        timed_out "$* did not end within $limit s"
        return 124
    fi
    return "$status"
}

# bound_test SECONDS: the whole test's bound, VELMO_TEST_BOUND when CTest sets
# it. Past it a watchdog ends what the test runs; the test then says at which
# step it was and ends with status 1, through its EXIT trap, which ends what
# it started. A `wait` without process ids would wait for the watchdog too.
bound_test() {
    local bound=${VELMO_TEST_BOUND:-$1} main=$BASHPID
    trap '_waits_bound_passed' USR1
    _waits_bound=$bound
    (
        set +e
        # Not the test's output: CTest would wait for this to end.
        exec >/dev/null 2>&1 </dev/null
        self=$BASHPID
        limit=$(_waits_hundredths "$bound") || exit
        _waits_clock
        start=$_waits_now
        while running "$main"; do
            _waits_clock
            if ((_waits_now - start >= limit)); then
                # Listed first: what the EXIT trap starts is left to it.
                mapfile -t pids < <(descendants "$main" "$self")
                kill -USR1 "$main"
                _waits_end "${pids[@]}"
                # The test ends through its EXIT trap; one that cannot is ended.
                settles 30 _waits_ended "$main" || kill -KILL "$main"
                exit
            fi
            sleep 0.5
        done
    ) &
    _waits_watchdog=$!
}

_waits_bound_passed() {
    timed_out "the test did not end within $_waits_bound s"
    exit 1
}

# _waits_end PID...: ends the processes (TERM and CONT, KILL after 5 s).
_waits_end() {
    local pid
    (($# > 0)) || return 0
    kill -TERM "$@" 2>/dev/null
    kill -CONT "$@" 2>/dev/null
    for pid; do
        settles 5 _waits_ended "$pid" || kill -KILL "$pid" 2>/dev/null
    done
}

# run_id: a token of this test run, for names that reach what other runs on
# the machine share (the Avahi daemon, /tmp): the process id, unique among
# the processes that run now, and a random part against one that ran before.
run_id() { printf '%d%03X' "$$" $((RANDOM % 4096)); }

# The Avahi daemon's _ptp._tcp services as one avahi-browse follows them, so
# a test waits for the daemon's own news of a service coming or going rather
# than asking it again and again.
# watch_services FILE: starts the browser, its lines in FILE (ended by
# unwatch_services, or by the test's bound).
watch_services() {
    _waits_services=$1
    : >"$1"
    timeout -k 5 "${_waits_bound:-600}" avahi-browse -p _ptp._tcp >"$1" 2>"$1.err" </dev/null &
    _waits_browser=$!
}
unwatch_services() {
    [[ -n ${_waits_browser:-} ]] || return 0
    kill "$_waits_browser" 2>/dev/null
    wait "$_waits_browser" 2>/dev/null
    _waits_browser=
    return 0
}

# service_state NAME: "announced" while the service NAME is listed on an
# interface, "withdrawn" once it has gone from every interface it came on,
# "unseen" before it came.
service_state() {
    local name=${1//\\/\\\\}
    name=${name//./\\.}
    name=${name// /\\032}
    # As avahi-browse writes it, which awk -v would unescape.
    SERVICE=$name awk -F';' '
        ($1 == "+" || $1 == "-") && $4 == ENVIRON["SERVICE"] { state[$2 ";" $3] = $1 }
        END {
            for (key in state) { seen = 1; if (state[key] == "+") up = 1 }
            print up ? "announced" : seen ? "withdrawn" : "unseen"
        }' "$_waits_services"
}
_waits_service_is() { [[ $(service_state "$2") == "$1" ]]; }

# service_becomes SECONDS STATE NAME: waits until the service NAME is STATE
# (announced or withdrawn); past SECONDS it says what the browser saw.
service_becomes() {
    local limit=$1 want=$2 name=$3 browser=
    settles "$limit" _waits_service_is "$want" "$name" && return 0
    running "$_waits_browser" || browser="; avahi-browse has ended: $(cat "$_waits_services.err")"
    timed_out "\"$name\" was not $want within $limit s: it is $(service_state "$name")$browser"
    return 1
}
