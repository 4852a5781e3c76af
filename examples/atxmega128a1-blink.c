/* Blinks the eight LEDs of an ATxmega128A1 board on PORTE (active low,
 * as on the Xplain board) through a table of patterns.
 *
 * The program is laid out to use all three kinds of memory Tolvane writes:
 * - the pattern table is linked above 64 KiB, so it is read with ELPM and
 *   the HEX file needs an extended address record;
 * - the LED set-up routine is linked into the boot section (0x20000), as a
 *   boot loader's code would be;
 * - the step time and the pattern count live in EEPROM, so they can be
 *   changed without rebuilding the flash image.
 */
#define F_CPU 2000000UL /* the internal 2 MHz oscillator the chip starts on */

#include <avr/eeprom.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <stdint.h>
#include <util/delay.h>

#define PATTERN_COUNT 16

/* Walking light out and back, then two fills. */
static const uint8_t patterns[PATTERN_COUNT] __attribute__((used, section(".fartable"))) = {
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
    0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0xFF, 0x00,
};

static uint8_t step_ms_ee EEMEM __attribute__((used)) = 100;
static uint8_t pattern_count_ee EEMEM __attribute__((used)) = PATTERN_COUNT;
static char board_ee[] EEMEM __attribute__((used)) = "Xplain PORTE LEDs";

/* noinline keeps the routine where its section puts it instead of copying
 * it into main. */
__attribute__((noinline, used, section(".bootcode"))) void leds_init(void)
{
    PORTE.OUTSET = 0xFF; /* all LEDs off before the pins become outputs */
    PORTE.DIRSET = 0xFF;
}

static void wait_ms(uint8_t ms)
{
    while (ms--)
        _delay_ms(1);
}

int main(void)
{
    const uint_farptr_t table = pgm_get_far_address(patterns);
    uint8_t count = eeprom_read_byte(&pattern_count_ee);
    uint8_t step = eeprom_read_byte(&step_ms_ee);

    /* An erased EEPROM reads 0xFF: fall back to the built-in values. */
    if (count == 0 || count > PATTERN_COUNT)
        count = PATTERN_COUNT;
    if (step == 0xFF)
        step = 100;

    leds_init();
    for (;;) {
        for (uint8_t i = 0; i < count; i++) {
            PORTE.OUT = (uint8_t)~pgm_read_byte_far(table + i);
            wait_ms(step);
        }
    }
}
