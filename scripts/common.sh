# Shared by scripts/run and scripts/test: where the tree and the build are, and how to build.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZEPH_BUILD_DIR:-$top/build}
jobs=$(nproc 2>/dev/null || echo 2)

zeph_build() {
  # zeph_build [extra cmake arguments...]
  local generator=()
  command -v ninja >/dev/null 2>&1 && [ ! -f "$build_dir/Makefile" ] && generator=(-G Ninja)
  cmake -S "$top" -B "$build_dir" "${generator[@]}" "$@"
  cmake --build "$build_dir" --parallel "$jobs"
}
