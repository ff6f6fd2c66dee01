/* rp6502.h: the 6502 core (rp6502.s, rp6502_block.s) called from cc65's
 * C, through rp6502c.s. Each call returns a recpack_event_kind, as
 * recpack_decode_byte(), recpack_decode() and recpack_finish() do, and
 * leaves what the event says in rp6502_event. A call through C costs far
 * more than the core itself: a loader that must keep up with a serial line
 * calls rp_byte from assembly (see loader_feed.s). */
#ifndef RP6502_H
#define RP6502_H

struct rp6502_event {
	unsigned long offset;   /* of the record concerned */
	unsigned long count;    /* RECPACK_COMPLETE: image bytes */
	unsigned int address;   /* RECPACK_ADDRESS, RECPACK_COMPLETE: the start
	                           address; RECPACK_PAYLOAD, RECPACK_CHECKED: the
	                           first byte's; RECPACK_OUTSIDE_WINDOW: the
	                           first address outside */
	unsigned int length;    /* RECPACK_PAYLOAD, RECPACK_CHECKED */
	unsigned int used;      /* rp6502_block: bytes taken */
	unsigned char fault;    /* RECPACK_FAULT */
	unsigned char expected;
	unsigned char found;
	unsigned char index;    /* RECPACK_PAYLOAD: the first byte's index from
	                           the core's payload pointer (RP_DST) */
};

extern struct rp6502_event rp6502_event;

/* The pointer the core stores the payload through: a RECPACK_PAYLOAD
 * event's bytes are at rp6502_dst[rp6502_event.index] on. */
extern unsigned char *rp6502_dst;
#pragma zpsym ("rp6502_dst")

void rp6502_begin(void);
/* A new image with the window kept, as recpack_restart(): after a fault,
 * the way back in step. */
void rp6502_restart(void);
void __fastcall__ rp6502_window(unsigned int first, unsigned int last);
unsigned char __fastcall__ rp6502_byte(unsigned char byte);
unsigned char __fastcall__ rp6502_block(const unsigned char *data, unsigned int size);
unsigned char rp6502_finish(void);

#endif
