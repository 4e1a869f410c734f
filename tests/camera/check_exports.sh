#!/bin/sh
# libvarnel exports its interface and nothing else of its own: the classes
# Ptz::Varnel, Utils::HttpClient and Utils::XmlParser and the function
# Utils::WriteCallback. Any other Ptz:: or Utils:: name here (an internal
# helper such as Ptz::detail::send_command, or onWriteData) leaked.
set -eu
symbols=$(nm -D --defined-only "$1" | c++filt | cut -d' ' -f3-)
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
stray=$(printf '%s\n' "$symbols" | grep -E '^(Ptz|Utils)::' |
  grep -vE '^(Ptz::Varnel::|Utils::(HttpClient|XmlParser)::|Utils::WriteCallback\()' ||
  true)
if [ -n "$stray" ]; then
  printf 'exported by mistake: %s\n' "$stray"
  status=1
fi
exit $status
