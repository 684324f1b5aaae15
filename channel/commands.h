// The display's command language as this program uses it: the control bytes
// of the framing and the format text of every command it sends.  Console and
// demonstrations take their commands from here and nowhere else.
#ifndef ZADEVAZAD_CHANNEL_COMMANDS_H
#define ZADEVAZAD_CHANNEL_COMMANDS_H

enum {
    EOT = 0x04,  // ends the text of GT
    ACK = 0x06,  // EE done
    ESC = 0x1B,  // starts every command and every query reply
    NAK = 0x15,  // EE failed
};

// The same two bytes as text, for building formats.  Kept as separate string
// pieces so that a command letter that is also a hex digit ("EE", "E?F") is
// never swallowed by a \x escape.
#define ESC_S "\x1b"
#define EOT_S "\x04"
static_assert(ESC_S[0] == ESC && EOT_S[0] == EOT, "framing bytes disagree");

// Graphics.
#define CMD_GP ESC_S "GP%d,%d;"    // x, y: graphics position
#define CMD_GL ESC_S "GL%d,%d;"    // x, y: line from the position
#define CMD_GR ESC_S "GR%d,%d;"    // x, y: rectangle outline
#define CMD_GFR ESC_S "GfR%d,%d;"  // x, y: filled rectangle
#define CMD_GK ESC_S "GK%d;"       // r: circle
#define CMD_GE ESC_S "GE%d,%d;"    // rx, ry: ellipse
#define CMD_GF ESC_S "GF%d;"       // graphics text font
#define CMD_GZ ESC_S "GZ%d,%d;"    // h, v: graphics text magnification
#define CMD_GT ESC_S "GT%s" EOT_S  // graphics text
#define CMD_GM ESC_S "GM%d;"       // graphics write mode
#define CMD_GC ESC_S "GC"          // clear the display
#define CMD_GH ESC_S "GH"          // graphics position home

// Text.
#define CMD_TF ESC_S "TF%d;"     // text font
#define CMD_TP ESC_S "TP%d,%d;"  // column, row: text cursor
#define CMD_TM ESC_S "TM%d;"     // text write mode
#define CMD_TH ESC_S "TH"        // text cursor home
#define CMD_TC ESC_S "TC"        // sent ahead of the display's own demo

// The device as a whole.
#define CMD_CURSOR ESC_S "!C%d;"  // cursor mode 0..6
#define CMD_DEMO ESC_S "!D"       // the display's own demonstration

// EEPROM.
#define CMD_ERASE ESC_S "EE"  // answered by ACK or NAK

// Queries.  The reply repeats the query's bytes after its own ESC, so the
// answer text starts at sizeof(query) - 1 and ends with REPLY_TERM.
#define CMD_QUERY_VERSION ESC_S "?V"
#define CMD_QUERY_TEXTPOS ESC_S "T?P"
#define CMD_QUERY_EEFREE ESC_S "E?F"
#define REPLY_TERM ';'

// Write modes, the same numbers for text and graphics.
enum { WR_REPLACE = 0, WR_COMPLEMENT = 1, WR_CLEAR = 2, WR_SET = 3 };

#endif
