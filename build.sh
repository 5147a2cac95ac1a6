#!/usr/bin/env bash
# KELVANE: set-up, build, install and test.
#
#   ./build.sh          install the Debian packages that are missing, build the CLAP and VST3 modules
#                       and the kelvane tool for Linux x86_64 and Windows x64, install the Linux modules
#                       into ~/.clap and ~/.vst3 and the tool into ~/.local/bin
#   ./build.sh package  build the same, install nothing, and write the Windows installer and the
#                       Debian package into build/packages
#   ./build.sh test     install what the tests need as well, build everything (packages included) and
#                       run every test (unit tests, the host tests of the Linux modules, of the Windows
#                       modules under Wine, and of the packages)
#
# Runs as root or through sudo. Build trees: build/linux and build/win64.
set -euo pipefail

cd "$(dirname "$0")"
root="$(pwd)"
mode="${1:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"

case "$mode" in
build | test | package) ;;
*)
    echo "usage: ./build.sh [test|package]" >&2
    exit 2
    ;;
esac

# ---------------------------------------------------------------------------------------------
# Packages

build_packages=(
    cmake make g++ pkg-config dpf-source
    libx11-dev libgl-dev libxext-dev libxcursor-dev libxrandr-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libsndfile1-dev libvorbis-dev libcairo2-dev nlohmann-json3-dev gettext
)
package_packages=(nsis dpkg-dev)
test_packages=(
    lintian
    googletest libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
    wine wine64 xvfb xauth xdotool x11-utils x11-apps imagemagick libgl1-mesa-dri
    sox ffmpeg mediainfo chromium clang libclang-rt-14-dev locales python3 bsdutils
)

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    as_root=()
fi

install_missing() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "== installing: ${missing[*]}"
        "${as_root[@]}" apt-get update -q
        DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

# Tests read numbers under a comma locale, as a host running in Spanish would.
ensure_comma_locale() {
    if ! locale -a 2>/dev/null | grep -qi '^es_ES\.utf-\?8$'; then
        echo "== generating the es_ES.UTF-8 locale"
        if [ -f /etc/locale.gen ] && grep -q 'es_ES.UTF-8 UTF-8' /etc/locale.gen; then
            "${as_root[@]}" sed -i 's/^# *\(es_ES.UTF-8 UTF-8\)/\1/' /etc/locale.gen
        else
            echo "es_ES.UTF-8 UTF-8" | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
        fi
        "${as_root[@]}" locale-gen >/dev/null
    fi
}

install_missing "${build_packages[@]}"
if [ "$mode" != build ]; then
    install_missing "${package_packages[@]}"
fi
if [ "$mode" = test ]; then
    install_missing "${test_packages[@]}"
    ensure_comma_locale
fi

# ---------------------------------------------------------------------------------------------
# Build

with_tests=OFF
[ "$mode" = test ] && with_tests=ON

echo "== building for Windows x64 (build/win64)"
cmake -S . -B build/win64 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DKELVANE_BUILD_TESTS="$with_tests" -DKELVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/win64 -j "$jobs"

extra_trees=()
if [ "$mode" = test ]; then
    echo "== building the concurrency test with ThreadSanitizer (build/tsan)"
    cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_SANITIZE=thread \
        -DKELVANE_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build build/tsan -j "$jobs" --target kelvane_concurrency_tests
    echo "== building the fuzzers with clang (build/fuzz)"
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_FUZZ=ON \
        -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build build/fuzz -j "$jobs" --target kelvane_wav_fuzzer kelvane_state_fuzzer kelvane_file_fuzzer
    extra_trees=(-DKELVANE_TSAN_DIR="$root/build/tsan" -DKELVANE_FUZZ_DIR="$root/build/fuzz"
        -DKELVANE_PACKAGES_DIR="$root/build/packages")
fi

echo "== building for Linux x86_64 (build/linux)"
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release \
    -DKELVANE_BUILD_TESTS="$with_tests" -DKELVANE_BUILD_BENCHMARKS="$with_tests" \
    -DKELVANE_WIN64_DIR="$root/build/win64" "${extra_trees[@]}" >/dev/null
cmake --build build/linux -j "$jobs"

if [ "$mode" != build ]; then
    echo "== writing the packages (build/packages)"
    ./packaging/make-packages.sh "$root" /usr/share/dpf
fi
if [ "$mode" = package ]; then
    exit 0
fi

if [ "$mode" = build ]; then
    clap_dir="$HOME/.clap"
    vst3_dir="$HOME/.vst3"
    mkdir -p "$clap_dir" "$vst3_dir"
    cp -f build/linux/bin/Orlith-Kelvane.clap "$clap_dir/"
    rm -rf "$vst3_dir/Orlith-Kelvane.vst3"
    cp -R build/linux/bin/Orlith-Kelvane.vst3 "$vst3_dir/"
    tool_dir="$HOME/.local/bin"
    mkdir -p "$tool_dir"
    cp -f build/linux/bin/kelvane "$tool_dir/"
    echo
    echo "Installed for Linux:"
    echo "  CLAP: $clap_dir/Orlith-Kelvane.clap"
    echo "  VST3: $vst3_dir/Orlith-Kelvane.vst3"
    echo "  tool: $tool_dir/kelvane"
    case ":$PATH:" in
    *":$tool_dir:"*) ;;
    *)
        echo
        echo "$tool_dir is not on your PATH, so the shell will not find kelvane. Add this line to"
        echo "your shell's profile (~/.profile, or ~/.bashrc), then open a new terminal:"
        echo "  export PATH=\"\$HOME/.local/bin:\$PATH\""
        ;;
    esac
    echo
    echo "Windows: ./build.sh package writes an installer into build/packages."
    exit 0
fi

# ---------------------------------------------------------------------------------------------
# Test

echo "== running the tests"
cd build/linux
# The tool speaks the locale's language; the tests expect its default, Spanish, unless they ask.
unset LC_ALL LC_MESSAGES
export LANG=C.UTF-8
ctest --output-on-failure -j "$jobs"
