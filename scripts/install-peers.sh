#!/usr/bin/env bash
# Installs the real tools Meterly reads from (the Codex CLI, Claude Code, the
# Copilot CLI and the Gemini CLI), at pinned versions, into a folder outside
# the repository (an npm prefix), for the tests that run against them: the
# newest Codex CLI we support in DIR, the oldest in DIR/codex-oldest.
# Usage: scripts/install-peers.sh DIR
set -euo pipefail

dir=${1:?usage: install-peers.sh DIR}
peers=(
  @openai/codex@0.177.3
  @anthropic-ai/claude-code@2.1.348
  @github/copilot@1.0.102
  @google/gemini-cli@0.72.0
)
oldest=(@openai/codex@0.169.0)

if ! command -v npm >/dev/null; then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends nodejs npm
fi

mkdir -p "$dir"
stamp="$dir/.installed"
if [[ -f $stamp && $(cat "$stamp") == "${peers[*]} ${oldest[*]}" ]]; then
  exit 0
fi
npm install --prefix "$dir" --no-audit --no-fund --no-save "${peers[@]}"
npm install --prefix "$dir/codex-oldest" --no-audit --no-fund --no-save "${oldest[@]}"
echo "${peers[*]} ${oldest[*]}" > "$stamp"
