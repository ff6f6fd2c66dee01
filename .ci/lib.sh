# Sourced by each .ci script, from the top of the tree.
# shellcheck shell=bash

# The caller's build flags reach no build: each leg gives its own, on its
# own commands, so that the legs run alike in any order and on their own.
unset CFLAGS CXXFLAGS LDFLAGS

# install_missing [--with-recommends] NEED PACKAGE [NEED PACKAGE ...]
# Installs, in one apt-get run, the PACKAGE of each NEED that is missing:
# a NEED with a slash is a file that must exist, any other a command.
install_missing() {
	local recommends=--no-install-recommends missing=() need package
	if [ "${1:-}" = --with-recommends ]; then
		recommends=
		shift
	fi
	while [ $# -ge 2 ]; do
		need=$1 package=$2
		shift 2
		case $need in
		*/*) [ -e "$need" ] || missing+=("$package") ;;
		*) command -v "$need" >/dev/null || missing+=("$package") ;;
		esac
	done
	[ $# -eq 0 ] || { echo "install_missing: $1 has no package" >&2; return 1; }
	if [ ${#missing[@]} -gt 0 ]; then
		echo "installing ${missing[*]}"
		apt-get update -qq
		# shellcheck disable=SC2086
		DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $recommends "${missing[@]}" >/dev/null
	fi
}

# list_skipped DIR: what the last ctest run in the build directory DIR
# skipped, and why. A run that skipped nothing says so.
list_skipped() {
	local log=$1/Testing/Temporary/LastTest.log reasons
	echo "skipped, and why:"
	# grep's status 1 (no line found) is an answer; 2 is a failure.
	reasons=$({
		grep -h -A1 ': Skipped$' "$log" || [ $? -eq 1 ]
		grep -h -E ' skipped: |\(case skipped\)' "$log" || [ $? -eq 1 ]
	} | grep -v -e ': Skipped$' -e '^--$' -e '^$' -e '^Command: ' | sort -u)
	if [ -n "$reasons" ]; then
		printf '%s\n' "$reasons" | sed 's/^/  /'
	else
		echo "  nothing"
	fi
}

# copy_tree DIR: the tree as it stands, tracked and untracked files that
# git does not ignore, copied into DIR.
copy_tree() {
	mkdir -p "$1"
	git ls-files -z --cached --others --exclude-standard |
		tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$1"
}
