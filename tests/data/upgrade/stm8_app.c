/* A small STM8 application linked at 0x8800, above the bootloader. */
#include <stdint.h>
static const uint8_t table[200] = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20};
volatile uint8_t sink;
volatile uint16_t wide;
static uint16_t checksum(const uint8_t* p, uint16_t n) { uint16_t s = 0; while (n--) s += *p++; return s; }
static uint16_t crc16(const uint8_t* p, uint16_t n) {
  uint16_t crc = 0xFFFF;
  while (n--) {
    crc ^= *p++;
    for (uint8_t i = 0; i < 8; i++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}
static uint8_t count_bits(uint16_t v) { uint8_t c = 0; while (v) { c += v & 1; v >>= 1; } return c; }
void tick(void) __interrupt(11) { sink++; }
void main(void) {
  for (;;) {
    wide = crc16(table, sizeof table);
    sink = (uint8_t)checksum(table, sizeof table) + count_bits(wide);
  }
}
