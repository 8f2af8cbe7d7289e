#!/bin/bash
# Builds the Allegro 4.4 toolkit as a static library for Windows, 32-bit
# (i686, the default) or 64-bit (x86_64).
#
#   tools/mingw/build-allegro.sh <build-dir> [i686|x86_64]
#
# Result: <build-dir>/allegro-mingw/{include,lib} with lib/liballeg.a for
# i686, <build-dir>/allegro-mingw-x86_64/ for x86_64. Programs compile with
# -DALLEGRO_STATICLINK and link with the libraries listed in
# <build-dir>/allegro-mingw/link-libs.txt.
#
# The upstream tarball comes from Debian's source package allegro4.4 and is
# checked against the SHA-256 kept next to this script. It is cached in
# <build-dir>/allegro-download/, so a second run needs no network; the library
# is cached too, per architecture, and rebuilt only when the tarball, the
# patches, this script or the toolchain file change.
set -euo pipefail

usage() {
    echo "usage: $0 <build-dir> [i686|x86_64]" >&2
    exit 2
}
[ $# -eq 1 ] || [ $# -eq 2 ] || usage
ARCH=${2:-i686}
case "$ARCH" in
    i686) SUFFIX="" ;;
    x86_64) SUFFIX="-x86_64" ;;
    *) usage ;;
esac

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$1"
BUILD_DIR=$(cd "$1" && pwd)

TARBALL=allegro4.4_4.4.3.1.orig.tar.gz
SRC_PKG=allegro4.4
SRC_SUBDIR=allegro-4.4.3.1
# Our patches to the toolkit, applied in this order (tools/mingw/README.md
# says what each mends).
PATCHES=("$HERE/allegro-dinput-fallback.patch" "$HERE/allegro-utf8-paths.patch"
         "$HERE/allegro-mouse-batch.patch")
TOOLCHAIN="$HERE/$ARCH-w64-mingw32.cmake"
EXPECTED_SHA=$(cut -d' ' -f1 "$HERE/$TARBALL.sha256")

DL_DIR="$BUILD_DIR/allegro-download"
WORK_DIR="$BUILD_DIR/allegro-build$SUFFIX"
PREFIX="$BUILD_DIR/allegro-mingw$SUFFIX"
STAMP="$PREFIX/.stamp"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

log() { echo "build-allegro ($ARCH): $*"; }

want_stamp=$(printf 'tarball %s\npatches %s\nscript %s\ntoolchain %s\n' \
    "$EXPECTED_SHA" \
    "$(cat "${PATCHES[@]}" | sha256sum | cut -d' ' -f1)" \
    "$(sha256sum < "${BASH_SOURCE[0]}" | cut -d' ' -f1)" \
    "$(sha256sum < "$TOOLCHAIN" | cut -d' ' -f1)")

if [ -f "$STAMP" ] && [ -f "$PREFIX/lib/liballeg.a" ] && [ -f "$PREFIX/include/allegro.h" ] \
        && [ "$(cat "$STAMP")" = "$want_stamp" ]; then
    log "up to date in $PREFIX"
    exit 0
fi

# --- Fetch the upstream tarball -------------------------------------------------

tarball_ok() {
    [ -f "$DL_DIR/$TARBALL" ] &&
        [ "$(sha256sum < "$DL_DIR/$TARBALL" | cut -d' ' -f1)" = "$EXPECTED_SHA" ]
}

# Prints one-line deb-src entries for the machine's own Debian archive: the
# first "deb" entry of the system sources that is not a security or updates
# suite, whether written in one-line or deb822 form.
debian_src_entry() {
    local f
    if [ -f /etc/apt/sources.list ]; then
        awk '
            /^[[:space:]]*deb[[:space:]]/ {
                line = $0; sub(/^[[:space:]]*deb[[:space:]]+/, "", line)
                opts = ""
                if (line ~ /^\[/) { opts = substr(line, 1, index(line, "]")); line = substr(line, index(line, "]") + 1) }
                n = split(line, w, /[[:space:]]+/); i = 1; while (w[i] == "") i++
                uri = w[i]; suite = w[i + 1]
                if (suite ~ /-(security|updates|backports)$/ || suite ~ /\/updates$/) next
                comps = ""; for (j = i + 2; j <= n; j++) if (w[j] != "") comps = comps " " w[j]
                print "deb-src " (opts == "" ? "" : opts " ") uri " " suite comps
                exit
            }' /etc/apt/sources.list
    fi
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush() {
                if (types ~ /(^|[[:space:]])deb($|[[:space:]])/ && enabled != "no" && uri != "") {
                    ns = split(suites, s, /[[:space:]]+/)
                    for (k = 1; k <= ns; k++) {
                        if (s[k] == "" || s[k] ~ /-(security|updates|backports)$/) continue
                        print "deb-src " (signed == "" ? "" : "[signed-by=" signed "] ") uri " " s[k] " " comps
                        found = 1
                        exit
                    }
                }
                types = uri = suites = comps = signed = enabled = ""
            }
            /^[[:space:]]*#/ { next }
            /^[[:space:]]*$/ { flush(); next }
            {
                key = tolower($1); sub(/:$/, "", key)
                val = $0; sub(/^[^:]*:[[:space:]]*/, "", val)
                if (key == "types") types = val
                else if (key == "uris") { split(val, u, /[[:space:]]+/); uri = u[1] }
                else if (key == "suites") suites = val
                else if (key == "components") comps = val
                else if (key == "signed-by") signed = val
                else if (key == "enabled") enabled = tolower(val)
            }
            END { if (!found) flush() }' "$f"
    done
}

fetch_tarball() {
    local entry rc
    entry=$(debian_src_entry | head -n1)
    if [ -z "$entry" ]; then
        log "cannot find a Debian archive in /etc/apt/sources.list{,.d}" >&2
        return 1
    fi
    log "source entry: $entry"

    list=/etc/apt/sources.list.d/zkt-allegro-src-$$.list
    tmp=$(mktemp -d)
    before=$(mktemp)
    ls -1 /var/lib/apt/lists/ | sort > "$before"

    # Undo everything on the way out, even on failure: the list entry and the
    # source indexes that the update brought in.
    cleanup_apt() {
        $SUDO rm -f "$list"
        if [ -n "${before:-}" ] && [ -f "$before" ]; then
            ls -1 /var/lib/apt/lists/ | sort | comm -13 "$before" - | while read -r f; do
                case "$f" in *_Sources*) $SUDO rm -f "/var/lib/apt/lists/$f" ;; esac
            done
            rm -f "$before"
        fi
        rm -rf "$tmp"
    }
    trap cleanup_apt EXIT

    echo "$entry" | $SUDO tee "$list" > /dev/null
    # Refresh only our entry; keep every other list as it is.
    $SUDO apt-get update -q \
        -o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- \
        -o APT::Get::List-Cleanup=0 >&2

    # The Debian half of the source package may be gone from the mirror (exit
    # status 100); the upstream tarball is all we need and is checked below.
    rc=0
    (cd "$tmp" && apt-get source --download-only -q \
        -o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- \
        "$SRC_PKG" >&2) || rc=$?
    if [ ! -f "$tmp/$TARBALL" ]; then
        log "apt-get source (exit $rc) did not fetch $TARBALL" >&2
        return 1
    fi
    [ $rc -eq 0 ] || log "apt-get source exited $rc, but the upstream tarball arrived"
    mkdir -p "$DL_DIR"
    mv "$tmp/$TARBALL" "$DL_DIR/$TARBALL.part"
    mv "$DL_DIR/$TARBALL.part" "$DL_DIR/$TARBALL"

    cleanup_apt
    trap - EXIT
}

t0=$(date +%s)
if tarball_ok; then
    log "using cached $DL_DIR/$TARBALL"
else
    rm -f "$DL_DIR/$TARBALL"
    fetch_tarball
    if ! tarball_ok; then
        log "SHA-256 of $TARBALL is $(sha256sum < "$DL_DIR/$TARBALL" | cut -d' ' -f1)," \
            "expected $EXPECTED_SHA" >&2
        rm -f "$DL_DIR/$TARBALL"
        exit 1
    fi
    log "downloaded and verified $TARBALL in $(( $(date +%s) - t0 )) s"
fi

# --- Unpack, patch, configure, build ------------------------------------------

t1=$(date +%s)
rm -rf "$WORK_DIR" "$PREFIX"
mkdir -p "$WORK_DIR"
tar -xzf "$DL_DIR/$TARBALL" -C "$WORK_DIR"
SRC="$WORK_DIR/$SRC_SUBDIR"
for p in "${PATCHES[@]}"; do
    patch -d "$SRC" -p1 --forward --no-backup-if-mismatch < "$p"
done

cmake -S "$SRC" -B "$WORK_DIR/build" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DSHARED=off \
    -DWANT_ALLEGROGL=off -DWANT_LOADPNG=off -DWANT_LOGG=off -DWANT_JPGALLEG=off \
    -DWANT_EXAMPLES=off -DWANT_TOOLS=off -DWANT_TESTS=off \
    -DWANT_DOCS=off -DWANT_DOCS_MAN=off -DWANT_DOCS_INFO=off \
    -DCMAKE_C_FLAGS="-Wno-deprecated-declarations" \
    -Wno-dev > "$WORK_DIR/configure.log" 2>&1 || {
        tail -n 40 "$WORK_DIR/configure.log" >&2
        log "configure failed, see $WORK_DIR/configure.log" >&2
        exit 1
    }

cmake --build "$WORK_DIR/build" --parallel "$(nproc)" > "$WORK_DIR/build.log" 2>&1 || {
    grep -n -B2 -A5 'error' "$WORK_DIR/build.log" | tail -n 60 >&2
    log "build failed, see $WORK_DIR/build.log" >&2
    exit 1
}
cmake --install "$WORK_DIR/build" > "$WORK_DIR/install.log" 2>&1

if [ ! -f "$PREFIX/lib/liballeg.a" ]; then
    log "no $PREFIX/lib/liballeg.a after install:" >&2
    find "$PREFIX" -name '*.a' >&2
    exit 1
fi

# The Windows system libraries the static library needs, in link order.
echo "-lalleg -lkernel32 -luser32 -lgdi32 -lcomdlg32 -lole32 -ldinput -lddraw -ldxguid -lwinmm -ldsound" \
    > "$PREFIX/link-libs.txt"

printf '%s\n' "$want_stamp" > "$STAMP"
log "built and installed into $PREFIX in $(( $(date +%s) - t1 )) s"
