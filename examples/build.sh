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

# The settings program keeps every part of avr-gcc's address map. Its ELF file stays, as
# avr-gcc links it (less the debugging sections), with the HEX files made from it: one of the
# whole map, as avr-objcopy writes it by default, one of the flash alone, and its EEPROM both
# at offsets from 0 and at its place in the map.
avr-gcc -mmcu=atxmega128a1 -Os -std=gnu99 -Wall -Wextra -Werror -Wl,--strip-debug \
    -Wl,--section-start=.bootcode=0x20000 \
    -o atxmega128a1-settings.elf atxmega128a1-settings.c

avr-objcopy -O ihex atxmega128a1-settings.elf atxmega128a1-settings.hex
avr-objcopy -O ihex -R .eeprom -R .fuse -R .lock -R .signature -R .user_signatures \
    atxmega128a1-settings.elf atxmega128a1-settings-flash.hex
avr-objcopy -O ihex -j .eeprom --change-section-lma .eeprom=0 \
    atxmega128a1-settings.elf atxmega128a1-settings-eeprom.hex
avr-objcopy -O ihex -j .eeprom atxmega128a1-settings.elf atxmega128a1-settings-eeprom-map.hex
