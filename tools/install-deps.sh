#!/usr/bin/env bash
# Install the Debian packages the build and the tests need, when missing.
# Runs as root, or through sudo.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config make
  guile-3.0-dev libgtest-dev python3 gperf
  libsimdjson-dev libyaml-dev   # JSON and YAML definitions
  help2man man-db   # the man pages
  curl              # the manual's web-server example
  file dpkg-dev     # the Debian package test
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" </dev/null
