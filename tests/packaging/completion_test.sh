#!/bin/bash
# yorl-host's bash completion, as bash-completion runs it: commands, options from each command's
# help, installed machines, named settings, parameters and checks.
#   completion_test.sh COMPLETION_SCRIPT YORL_HOST
set -u
script=$1 host=$2
source /usr/share/bash-completion/bash_completion
source "$script"
failures=0

# The completions of a command line whose last word is being typed.
complete_line() {
  COMP_WORDS=("$host" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _yorl_host 2>/dev/null  # compopt speaks up outside a completion
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_line "$@" | tr '\n' ' ' | sed 's/ $//')
  if [[ $got != "$want" ]]; then
    echo "FAIL: yorl-host $*: got [$got], want [$want]"
    failures=$((failures + 1))
  fi
}

expect "render" ren
expect "list" li
expect "sprunde" render spr
expect "slap slow" render sprunde in.wav out.wav --preset s
expect "band-pass" plot tavrin x.svg --preset b
expect "Attenuation= Delta-T=" render sprunde in.wav out.wav --set ""
expect "block-sizes" validate sprunde --check block
expect "--tail" render sprunde in.wav out.wav --ta
expect "auto" render sprunde in.wav out.wav --tail a
expect "drums" synth dr
expect "flac" synth drums d.wav --type fl

if ((failures == 0)); then echo "completion: clean"; fi
exit $((failures != 0))
