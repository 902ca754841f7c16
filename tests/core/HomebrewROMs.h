#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>

// Tiny homebrew cartridges that do nothing but paint the whole picture red, so a screenshot tells
// whether an emulator really runs the game.
namespace zephyrola::test::homebrew {

inline void put(QByteArray &rom, int offset, std::initializer_list<unsigned char> bytes)
{
    for (unsigned char b : bytes)
        rom[offset++] = char(b);
}

inline void putWordLE(QByteArray &rom, int offset, int value)
{
    rom[offset] = char(value & 0xff);
    rom[offset + 1] = char((value >> 8) & 0xff);
}

// iNES, mapper 0: 16 KB of program at $C000, 8 KB of blank patterns. Waits for the picture
// processor, writes red (0x16) as the backdrop colour and turns the background on.
inline QByteArray nes()
{
    QByteArray prg(16384, '\0');
    const std::initializer_list<unsigned char> code = {
        0x78, 0xD8, 0xA2, 0x40, 0x8E, 0x17, 0x40, 0xA2, 0xFF, 0x9A, // sei cld; apu irq off; sp
        0xA9, 0x00, 0x8D, 0x00, 0x20, 0x8D, 0x01, 0x20,             // ppuctrl = ppumask = 0
        0x2C, 0x02, 0x20, 0x10, 0xFB, 0x2C, 0x02, 0x20, 0x10, 0xFB, // two vblank waits
        0xAD, 0x02, 0x20,                                           // reset the address latch
        0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, // address $3F00
        0xA9, 0x16, 0x8D, 0x07, 0x20,                               // backdrop = red
        0xA9, 0x00, 0x8D, 0x06, 0x20, 0x8D, 0x06, 0x20,             // address back to $0000
        0xA9, 0x08, 0x8D, 0x01, 0x20};                              // background on
    put(prg, 0, code);
    const int loop = 0xC000 + int(code.size());
    put(prg, int(code.size()), {0x4C, (unsigned char)(loop & 0xff), (unsigned char)(loop >> 8)});
    putWordLE(prg, 0x3FFA, loop);
    putWordLE(prg, 0x3FFC, 0xC000);
    putWordLE(prg, 0x3FFE, loop);
    QByteArray header("NES\x1a\x01\x01\0\0", 8);
    header.append(QByteArray(8, '\0'));
    return header + prg + QByteArray(8192, '\0');
}

// 32 KB LoROM with a valid header: sets colour 0 to red and turns the screen on.
inline QByteArray snes()
{
    QByteArray rom(32768, '\0');
    const std::initializer_list<unsigned char> code = {
        0x78, 0x18, 0xFB,             // sei; native mode
        0xA9, 0x80, 0x8D, 0x00, 0x21, // forced blank
        0x9C, 0x21, 0x21,             // colour address 0
        0xA9, 0x1F, 0x8D, 0x22, 0x21, // red, low byte
        0xA9, 0x00, 0x8D, 0x22, 0x21, // high byte
        0xA9, 0x0F, 0x8D, 0x00, 0x21, // screen on, full brightness
        0x80, 0xFE};                  // loop
    put(rom, 0, code);
    const QByteArray title = "ZEPHYROLA TEST ROM   ";
    for (int i = 0; i < 21; ++i)
        rom[0x7FC0 + i] = title[i];
    put(rom, 0x7FD5, {0x20, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00});
    const int loop = 0x8000 + int(code.size()) - 2;
    for (int offset = 0x7FE4; offset < 0x7FF0; offset += 2)
        putWordLE(rom, offset, loop);
    for (int offset = 0x7FF4; offset < 0x8000; offset += 2)
        putWordLE(rom, offset, loop);
    putWordLE(rom, 0x7FFC, 0x8000);
    put(rom, 0x7FDC, {0xFF, 0xFF, 0x00, 0x00});
    int sum = 0;
    for (char c : rom)
        sum += (unsigned char)c;
    sum &= 0xFFFF;
    putWordLE(rom, 0x7FDC, sum ^ 0xFFFF);
    putWordLE(rom, 0x7FDE, sum);
    return rom;
}

// 32 KB Master System cartridge with the "TMR SEGA" header: mode 4, display on, every colour
// red.
inline QByteArray sms()
{
    QByteArray rom(32768, '\0');
    const std::initializer_list<unsigned char> code = {
        0xF3, 0xED, 0x56, 0x31, 0xF0, 0xDF,             // di; im 1; sp
        0x3E, 0x04, 0xD3, 0xBF, 0x3E, 0x80, 0xD3, 0xBF, // register 0: mode 4
        0x3E, 0xC0, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF, // register 1: display on
        0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0x87, 0xD3, 0xBF, // register 7: backdrop 0
        0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0xC0, 0xD3, 0xBF, // colour RAM address 0
        0x06, 0x20, 0x3E, 0x03, 0xD3, 0xBE, 0x10, 0xFC, // 32 colours of red
        0x18, 0xFE};                                    // loop
    put(rom, 0, code);
    const QByteArray tmr = "TMR SEGA";
    for (int i = 0; i < 8; ++i)
        rom[0x7FF0 + i] = tmr[i];
    int sum = 0;
    for (int i = 0; i < 0x7FF0; ++i)
        sum += (unsigned char)rom[i];
    putWordLE(rom, 0x7FFA, sum & 0xFFFF);
    rom[0x7FFF] = char(0x4C);
    return rom;
}

} // namespace zephyrola::test::homebrew
