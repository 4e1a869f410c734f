#!/bin/sh
# The library exports its classes and WriteCallback; onWriteData stays
# internal.
set -eu
symbols=$(nm -D --defined-only "$1" | c++filt)
status=0
for wanted in 'Ptz::Varnel::' 'Utils::HttpClient::' 'Utils::WriteCallback(' \
  'Utils::XmlParser::'; do
  if ! printf '%s\n' "$symbols" | grep -qF "$wanted"; then
    echo "missing export: $wanted"
    status=1
  fi
done
if printf '%s\n' "$symbols" | grep -qF 'onWriteData'; then
  echo "exported by mistake: Utils::onWriteData"
  status=1
fi
exit $status
