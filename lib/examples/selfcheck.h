/* selfcheck.h: the part of the self-check that every machine shares. */
#ifndef SELFCHECK_H
#define SELFCHECK_H

/* 0 when librecpack decodes as it should, or the failed check's number. */
unsigned char selfcheck(void);

#endif
