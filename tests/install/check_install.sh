#!/usr/bin/env bash
# Installs the build into a scratch prefix, moves the prefix, and uses it the
# way a user would: the installed server must find libvarnel there, and an
# outside project must find the package, build, and drive a fake camera.
# usage: check_install.sh <cmake> <build dir> <work dir> <fake_camera>
#          <consumer source> [consumer cmake arguments...]
set -euo pipefail
cmake=$1 build=$2 work=$3 fake_camera=$4 consumer=$5
shift 5

address=127.0.0.150
user=admin
password=install-secret

fail() {
  echo "check_install: $*" >&2
  exit 1
}

camera_pid=
cleanup() {
  if [[ -n $camera_pid ]]; then
    kill "$camera_pid" 2>/dev/null || true
    wait "$camera_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/staged" >"$work/install.log"
# A moved prefix still works only if nothing points back at where it was.
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

[[ -f $prefix/include/varnel/varnel.h ]] ||
  fail "no include/varnel/varnel.h in the prefix"
[[ ! -e $prefix/include/http_client.h ]] ||
  fail "http_client.h installed straight into include/"

server=$prefix/bin/oskven_server
loaded=$(ldd "$server" | grep -F libvarnel || true)
[[ $loaded == *"=> $prefix/"* ]] ||
  fail "installed oskven_server does not load libvarnel from $prefix:" \
    "$loaded"
# The SONAME carries the package's major.minor, as its SameMinorVersion
# compatibility does: what was built against 0.1 never loads a 0.2.
version_file=$(find "$prefix" -name varnelConfigVersion.cmake)
[[ -n $version_file ]] || fail "no varnelConfigVersion.cmake in the prefix"
minor=$(sed -n 's/^set(PACKAGE_VERSION "\([0-9]*\.[0-9]*\)\..*")$/\1/p' \
  "$version_file")
[[ -n $minor ]] || fail "no major.minor version in $version_file"
soname=libvarnel.so.$minor
library=$(dirname "$version_file")/../../$soname
[[ -f $library ]] || fail "no $soname beside the package"
found=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[[ $found == "$soname" ]] ||
  fail "the installed library's SONAME is \"$found\", not $soname"
readelf -d "$server" | grep -F "(NEEDED)" | grep -qF "[$soname]" ||
  fail "installed oskven_server does not need $soname"

status=0
"$server" >"$work/server.out" 2>&1 || status=$?
((status == 1)) && grep -qF "Usage:" "$work/server.out" ||
  fail "installed oskven_server without arguments: exit $status," \
    "$(cat "$work/server.out")"

"$cmake" -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  "$@" >"$work/consumer-configure.log" ||
  fail "consumer configure failed: $(cat "$work/consumer-configure.log")"
"$cmake" --build "$work/consumer" >"$work/consumer-build.log" 2>&1 ||
  fail "consumer build failed: $(cat "$work/consumer-build.log")"

"$fake_camera" "$address" "$user" "$password" >"$work/camera.log" \
  2>"$work/camera.err" &
camera_pid=$!
deadline=$((SECONDS + 30))
until grep -qF "listening" "$work/camera.err"; do
  kill -0 "$camera_pid" 2>/dev/null ||
    fail "fake camera ended: $(cat "$work/camera.err")"
  ((SECONDS < deadline)) || fail "fake camera not listening after 30 s"
  sleep 0.1
done

"$work/consumer/pan_once" "$address" "$user:$password" ||
  fail "the consumer's commands failed"
grep -F "auth=yes" "$work/camera.log" | grep -qF "<pan>60</pan>" ||
  fail "the camera saw no authenticated pan: $(cat "$work/camera.log")"
echo "check_install: OK"
