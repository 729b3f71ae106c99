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

zeph_start_devservice() {
  # Starts the local stand-in service in the background on a free port of 127.0.0.1, with the
  # demo account, and sets devservice_pid, devservice_address and devservice_ca.
  # Settings (environment): ZEPH_DEMO_EMAIL, ZEPH_DEMO_PASSWORD (demo@zeph.test / zephdemo),
  # ZEPH_DEVSERVICE_DATA (build/devservice-data), ZEPH_DEFAULT_API_KEY (that of resources/zeph.conf).
  demo_email=${ZEPH_DEMO_EMAIL:-demo@zeph.test}
  demo_password=${ZEPH_DEMO_PASSWORD:-zephdemo}
  devservice_data=${ZEPH_DEVSERVICE_DATA:-$build_dir/devservice-data}
  mkdir -p "$devservice_data"
  chmod 700 "$devservice_data"

  # The program and the stand-in must agree on the built-in API key.
  if [ -z "${ZEPH_DEFAULT_API_KEY:-}" ]; then
    ZEPH_DEFAULT_API_KEY=$(sed -n 's/^[[:space:]]*default_api_key[[:space:]]*=[[:space:]]*\([0-9a-f]*\).*/\1/p' \
      "$top/resources/zeph.conf" | head -n 1)
  fi
  export ZEPH_DEFAULT_API_KEY

  local out="$devservice_data/devservice.out"
  : > "$out"
  "$build_dir/bin/zeph-devservice" --listen 127.0.0.1:0 --data "$devservice_data" \
    --seed-user "$demo_email:$demo_password:demo" >"$out" 2>>"$devservice_data/devservice.log" &
  devservice_pid=$!

  devservice_address=""
  for _ in $(seq 1 100); do
    devservice_address=$(sed -n 's/^zeph-devservice: listening https:\/\/\(.*\)$/\1/p' "$out")
    [ -n "$devservice_address" ] && break
    kill -0 "$devservice_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$devservice_address" ]; then
    echo "$(basename "$0"): the stand-in service did not start; see $devservice_data/devservice.log" >&2
    return 1
  fi
  devservice_ca=$(sed -n 's/^zeph-devservice: ca \(.*\)$/\1/p' "$out")
}

zeph_stop_devservice() {
  kill -TERM "$devservice_pid" 2>/dev/null
  wait "$devservice_pid" 2>/dev/null || true
}

zeph_make_samples() {
  # Sample packages, made with the fixtures of the tests, to drop on the window or upload.
  local samples="$build_dir/samples"
  if [ -x "$build_dir/bin/zeph-make-samples" ] && "$build_dir/bin/zeph-make-samples" "$samples" >/dev/null; then
    echo "$(basename "$0"): sample packages: $samples/ZephSample.ipa and $samples/ZephSample.apk" >&2
  fi
}
