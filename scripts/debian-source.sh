#!/usr/bin/env bash
# Fetches the upstream tarball of a Debian source package into a folder, once, and prints its path.
# For libraries that Debian ships for Linux but not for MinGW: the Windows build compiles
# Debian's source of the same library rather than a copy kept in the tree.
#
#   bash scripts/debian-source.sh SOURCE-PACKAGE FOLDER [VERSION]
#
# A tarball already in FOLDER is used as it is (nothing is fetched). Otherwise the source lists
# of the archives this machine installs from are fetched into FOLDER (deb-src entries for the
# same archives, in apt options of this run only: the machine's own apt setup is not changed),
# the tarball is fetched with `apt-get source --download-only --tar-only`, and the lists are
# removed again. VERSION (such as 1.8.0-1.1) pins the source version; without it, the newest.
set -euo pipefail

if (($# < 2 || $# > 3)); then
  echo "usage: debian-source.sh SOURCE-PACKAGE FOLDER [VERSION]" >&2
  exit 2
fi
package=$1
folder=$2
version=${3:-}

mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
shopt -s nullglob
cached=("$folder/${package}_"*.orig.tar.*)
if ((${#cached[@]})); then
  echo "${cached[0]}"
  exit 0
fi

apt_dir="$folder/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$apt_dir/cache/archives/partial"
trap 'rm -rf "$apt_dir"' EXIT
apt-get indextargets --format 'deb-src $(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
  sort -u >"$apt_dir/sources.list"
if [[ ! -s $apt_dir/sources.list ]]; then
  echo "debian-source.sh: apt lists no archive to fetch $package from (run apt-get update)" >&2
  exit 1
fi
options=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts" -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1)
if [[ $(id -u) -eq 0 ]]; then
  options+=(-o APT::Sandbox::User=root)  # the folder is root's own: no download sandbox to switch to
fi
echo "Fetching Debian's source of $package${version:+ $version} into $folder" >&2
apt-get "${options[@]}" update >&2
(cd "$folder" && apt-get "${options[@]}" source --download-only --tar-only "$package${version:+=$version}" >&2)
cached=("$folder/${package}_"*.orig.tar.*)
if ((${#cached[@]} == 0)); then
  echo "debian-source.sh: apt-get source brought no upstream tarball of $package" >&2
  exit 1
fi
echo "${cached[0]}"
