#!/bin/sh
# Rebuilds the example's HEX files with Debian's gcc-avr, avr-libc and
# binutils-avr. Run from any directory; the outputs land beside this script.
set -eu
cd "$(dirname "$0")"

avr-gcc -mmcu=atxmega128a1 -Os -std=gnu99 -Wall -Wextra -Werror \
    -Wl,--section-start=.fartable=0x10000 \
    -Wl,--section-start=.bootcode=0x20000 \
    -o atxmega128a1-blink.elf atxmega128a1-blink.c

avr-objcopy -O ihex -j .text -j .data -j .fartable -j .bootcode \
    atxmega128a1-blink.elf atxmega128a1-blink.hex
avr-objcopy -O ihex -j .eeprom --change-section-lma .eeprom=0 \
    atxmega128a1-blink.elf atxmega128a1-blink-eeprom.hex

rm atxmega128a1-blink.elf
