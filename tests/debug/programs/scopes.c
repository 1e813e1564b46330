/* Blocks and hidden names, ports and a static function, for the debugger's
 * C scopes and expressions. The program halts inside the innermost block;
 * the tests read its state there. */
__sfr __at(0x42) port_border;
__sfr __at(0x81) port_data;

struct item {
    int id;
    struct item *next;
};

struct item items[3];
unsigned char count;
volatile int outer = 1;

static int twice(int v) {
    return v + v;
}

void main(void) {
    volatile int total = 5;
    port_border = 3;
    for (count = 0; count < 3; ++count) {
        volatile int inner = count * 10;
        items[count].id = twice(inner);
        total += inner;
        if (count == 2) {
            volatile int outer = 7;
            items[count].next = &items[0];
            port_border = outer;
            __asm__("halt");
        }
    }
}
