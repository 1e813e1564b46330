/* notes: a small line editor in C for the corvel machine.
 * Type a line and press Enter to store it (Backspace rubs out the last
 * character). Commands: "list" shows the stored lines numbered, "clear"
 * forgets them, "quit" ends the program (the start-up file then halts).
 * Keys are read by polling the keyboard status port; the border turns red
 * while the program runs and blue when it ends. */

#include <string.h>

#include "corvel_ports.h"

#define MAX_LINES 10
#define LINE_LENGTH 60
#define ESC "\x1b"

static char lines[MAX_LINES][LINE_LENGTH + 1];
static unsigned char line_count;

/* What was typed since the start; nothing prints it, a debugger shows it. */
struct tally {
    unsigned int stored;    /* lines stored, cleared ones included */
    unsigned char commands; /* list and clear commands */
};
static struct tally tally;

static void put_number(unsigned char n) {
    if (n >= 10)
        put_char('0' + n / 10);
    put_char('0' + n % 10);
}

/* Reads a line with echo into buffer; returns its length. */
static unsigned char read_line(char *buffer) {
    unsigned char length = 0;
    for (;;) {
        unsigned char key = read_key();
        if (key == 13) {
            put_text("\r\n");
            buffer[length] = 0;
            return length;
        }
        if (key == 8) {
            if (length) {
                --length;
                put_text("\b \b");
            }
            continue;
        }
        if (key < 32 || key > 126 || length == LINE_LENGTH)
            continue;
        buffer[length++] = key;
        put_char(key);
    }
}

static void list_lines(void) {
    unsigned char i;
    for (i = 0; i < line_count; ++i) {
        put_text(ESC "[36m");
        put_number(i + 1);
        put_text(ESC "[0m ");
        put_text(lines[i]);
        put_text("\r\n");
    }
}

void main(void) {
    static char input[LINE_LENGTH + 1];
    port_border = 1;
    put_text(ESC "[2J" ESC "[97;41m notes " ESC "[0m type lines; list, clear, quit\r\n");
    for (;;) {
        put_text(ESC "[32m>" ESC "[0m ");
        if (read_line(input) == 0)
            continue;
        if (strcmp(input, "quit") == 0)
            break;
        if (strcmp(input, "list") == 0) {
            ++tally.commands;
            list_lines();
        } else if (strcmp(input, "clear") == 0) {
            ++tally.commands;
            line_count = 0;
            put_text("cleared\r\n");
        } else if (line_count == MAX_LINES) {
            put_text("full\r\n");
        } else {
            strcpy(lines[line_count++], input);
            ++tally.stored;
            put_text("stored ");
            put_number(line_count);
            put_text("\r\n");
        }
    }
    put_text("bye\r\n");
    port_border = 4;
}
