/* Variables of every kind the debugger shows, for the .cdb reader's tests.
 * The program runs to the halt in main; the tests read its state there. */
struct point {
    int x;
    signed char y;
    unsigned long tag;
    struct point *next;
};

struct point origin = {-3, 7, 0x12345678, 0};
long total = -100000;
unsigned int counts[4] = {1, 2, 300, 40000};
char name[6] = "hello";
static unsigned char hidden = 200;
char *cursor;
struct point chain[2];
char grid[2][3] = {"ab", "cd"};

static int add(int a, int b) {
    int sum;
    sum = a + b;
    return sum;
}

long scale(long v, unsigned char k) {
    static int calls;
    long r = v;
    unsigned char i;
    ++calls;
    for (i = 0; i < k; ++i)
        r += v;
    return r;
}

void main(void) {
    struct point local;
    local.x = add(origin.x, 4);
    local.y = 1;
    local.tag = 99;
    local.next = &origin;
    total = scale(total, 2);
    cursor = name;
    hidden++;
    counts[1] = local.x;
    chain[1].next = &chain[0];
    chain[0].y = -5;

    __asm__("halt");
}
