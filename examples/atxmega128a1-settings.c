/* Shows a board's settings on the eight LEDs of an ATxmega128A1 board on
 * PORTE (active low, as on the Xplain board), one setting after another.
 *
 * The program holds every part of avr-gcc's address map that Tolvane
 * programs, so that its ELF file and the HEX files made from it carry them
 * all:
 * - .data: the start-up code copies the settings' initial values from flash
 *   (right after .text) into RAM, where the program changes them;
 * - EEPROM: the step time, kept where it can be changed without a rebuild;
 * - the fuses and the lock byte, which avr-libc's FUSES and LOCKBITS put in
 *   .fuse and .lock, and the signature that avr/signature.h puts in
 *   .signature;
 * - the LED set-up routine in the boot section (0x20000), as a boot
 *   loader's code would be.
 */
#define F_CPU 2000000UL /* the internal 2 MHz oscillator the chip starts on */

#include <avr/eeprom.h>
#include <avr/io.h>
#include <avr/signature.h>
#include <stdint.h>
#include <util/delay.h>

/* avr-libc's default FUSEBYTE4 (0xFF) leaves JTAGEN set: JTAG off. Tolvane
 * writes that bit as 0 whatever the file says. The reserved byte between
 * FUSEBYTE2 and FUSEBYTE4 is left 0; it is never written. */
FUSES = {
    .FUSEBYTE0 = 0xA5,                    /* JTAG user ID */
    .FUSEBYTE1 = 0x00,                    /* watchdog periods */
    .FUSEBYTE2 = FUSE_BODPD0 & FUSE_BODPD1,
    .FUSEBYTE4 = 0xFF,
    .FUSEBYTE5 = FUSE_EESAVE,
};

/* The boot section may not be written by the application (BLBB write lock);
 * everything can still be read. */
LOCKBITS = 0xBF;

/* Changed at run time, so they live in RAM: .data. */
static uint8_t settings[] = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

static uint8_t step_ms_ee EEMEM __attribute__((used)) = 200;
static char board_ee[] EEMEM __attribute__((used)) = "Xplain settings";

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
    uint8_t step = eeprom_read_byte(&step_ms_ee);

    /* An erased EEPROM reads 0xFF: fall back to the built-in value. */
    if (step == 0xFF)
        step = 200;

    leds_init();
    for (;;) {
        for (uint8_t i = 0; i < sizeof settings; i++) {
            PORTE.OUT = (uint8_t)~settings[i];
            settings[i] = (uint8_t)(settings[i] << 1 | settings[i] >> 7);
            wait_ms(step);
        }
    }
}
