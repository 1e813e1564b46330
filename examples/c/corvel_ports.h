/* The corvel machine's I/O ports for sdcc -mz80 programs. */
#ifndef CORVEL_PORTS_H
#define CORVEL_PORTS_H

/* Keyboard status: bit 0 set while a key is waiting. */
__sfr __at(0x80) port_keyboard_status;
/* Read: the next key (0 when none); write: a byte to the terminal. */
__sfr __at(0x81) port_data;
/* Beeper frequency in Hz: low byte, then the high bits with bit 7 = on. */
__sfr __at(0x40) port_beeper_low;
__sfr __at(0x41) port_beeper_high;
/* Border colour, 0-15. */
__sfr __at(0x42) port_border;

#define KEY_WAITING 0x01

static inline unsigned char key_waiting(void) { return port_keyboard_status & KEY_WAITING; }

/* Waits for a key (interrupts stay off; the status port is polled). */
static inline unsigned char read_key(void) {
    while (!key_waiting())
        ;
    return port_data;
}

static inline void put_char(char c) { port_data = (unsigned char)c; }

static inline void put_text(const char *text) {
    while (*text)
        put_char(*text++);
}

#endif
