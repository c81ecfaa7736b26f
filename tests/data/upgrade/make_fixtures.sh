#!/usr/bin/env bash
# Rebuilds the firmware fixtures that come from real toolchains.
#   stm8_app.ihx  SDCC for STM8, linked at 0x8800 (above the bootloader).
#                 SDCC writes the records out of address order: the last
#                 data record is not the highest one.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp stm8_app.c "$work/"
(cd "$work" && sdcc -mstm8 --code-loc 0x8800 --out-fmt-ihx stm8_app.c)
cp "$work/stm8_app.ihx" stm8_app.ihx
