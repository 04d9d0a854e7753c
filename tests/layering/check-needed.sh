#!/bin/sh
# check-needed.sh PATTERN FILE...: fails, naming the file and the library,
# when a shared library that FILE needs matches the extended regular
# expression PATTERN.
pattern=$1; shift
status=0
for file in "$@"; do
  needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') || { echo "cannot read $file"; exit 2; }
  [ -n "$needed" ] || { echo "$file: no dynamic section read"; exit 2; }
  bad=$(printf '%s\n' "$needed" | grep -E "$pattern")
  if [ -n "$bad" ]; then
    echo "$(basename "$file") links $(echo $bad)"
    status=1
  fi
done
exit $status
