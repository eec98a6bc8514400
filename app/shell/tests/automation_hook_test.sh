#!/bin/sh
# Only the test-only executable carries the automation hook: the shipped application imports
# none of the web engine's automation functions, without which nothing can switch automation
# on. The test-only executable must import them, or this check could not see the hook.
#   automation_hook_test.sh SORVANE SORVANE_E2E
set -u
shipped="$1"
test_only="$2"
hook='webkit_web_context_set_automation_allowed|webkit_automation_session_'
if ! nm -D --undefined-only "$test_only" | grep -Eq "$hook"; then
  echo "check broken: $test_only imports no automation function"; exit 1
fi
found=$(nm -D --undefined-only "$shipped" | grep -E "$hook")
if [ -n "$found" ]; then
  echo "the shipped application imports the automation hook:"; echo "$found"; exit 1
fi
echo "ok: $(basename "$shipped") imports no automation function"
