#!/usr/bin/env bash
# Installs what building (and, with --tests, testing) needs, when it is
# missing. Uses apt-get, so it must run as root on a machine that lacks them.
set -euo pipefail

# libpng-dev: the png export and the PNG pictures of the tools (yuvpng, cineplot).
packages=(g++ cmake ninja-build libpng-dev)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(libgtest-dev libgmock-dev)
  # fyrn-batch and its tests: GNU parallel, and an ssh server on a loopback port
  # as the remote machine (parallel copies files with rsync); ffmpeg and
  # mkvtoolnix for its default decoder and encoders, which the tests of the
  # formats, the timecodes and the output checks run (without them those
  # cases are skipped, and CI would not test the batch as users run it);
  # and the shell checker of its job script.
  packages+=(python3 parallel openssh-server openssh-client rsync ffmpeg mkvtoolnix shellcheck)
  # The browser test of fyrn-report's page: headless Chromium driven by Selenium.
  packages+=(chromium chromium-driver python3-selenium)
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-dev)
fi
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(libbenchmark-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: run as root (or install them yourself): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
