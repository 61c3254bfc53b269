#!/usr/bin/env bash
# Installs, with apt-get and only when missing, what a build needs.
#   tools/install-deps.sh build   compiler, CMake, ccache
#   tools/install-deps.sh peer    the above plus what the loopback test peer links (run.sh)
#   tools/install-deps.sh test    the above plus test, fuzzing and benchmark dependencies
set -euo pipefail
mode=${1:-build}

pkgs=(cmake g++ make ninja-build ccache binutils)
if [ "$mode" = peer ]; then
  pkgs+=(libssl-dev openssl zlib1g-dev libsnappy-dev)
fi
if [ "$mode" = test ]; then
  # The zone files that the time-zone tests read.
  pkgs+=(tzdata)
  pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev lld
         clang libclang-rt-14-dev clang-tidy
         zlib1g-dev libsnappy-dev libssl-dev openssl python3 iproute2
         libisal-dev libjemalloc-dev libmimalloc-dev libicu-dev libgmp-dev libmpfr-dev
         libhowardhinnant-date-dev)
  # Peer of the parameter-file benchmark.
  pkgs+=(libinih-dev)
  # Peers of the statements benchmark.
  pkgs+=(libsqlite3-dev libpq-dev postgresql)
  # Peers of the light value compression benchmark.
  pkgs+=(liblz4-dev libzstd-dev)
  # The install test (pkg-config) and the peers of the fetch benchmark.
  pkgs+=(pkg-config odbc-postgresql unixodbc-dev)
  # Run-time loaded by the OS layer's tests: persistent memory and NUMA.
  pkgs+=(libpmem-dev libnuma1)
  # Peers of the container and trace-log benchmarks.
  pkgs+=(libabsl-dev libspdlog-dev)
  # Peer of the fold benchmark.
  pkgs+=(libxxhash-dev)
  # Directory bind and Kerberos: the libraries the transport opens at run
  # time, and the directory server and KDC that their tests start.
  pkgs+=(libldap-2.5-0 libgssapi-krb5-2 slapd ldap-utils krb5-kdc krb5-admin-server krb5-user)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
