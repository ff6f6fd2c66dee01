/* random_image.h: random and damaged record images for the 6502 checks
 * (core_check.c, decode_check.c), made a byte at a time, as no image of
 * 64 KiB fits beside the program: plan_image() draws one, next_byte()
 * gives its stream. Included once, by the one program that uses it. */

static unsigned long seed;

static unsigned int random16(void)
{
	seed = seed * 1103515245UL + 12345UL;
	return (unsigned int)(seed >> 12);
}

/* Payload bytes, many to an image: cheaper than random16, from a table of
 * its bytes walked at a random step. */
static unsigned char noise[256];
static unsigned char noise_at, noise_step;

static void make_noise(void)
{
	unsigned int i;

	for (i = 0; i != sizeof noise; ++i)
		noise[i] = (unsigned char)random16();
}

static unsigned char payload_byte(void)
{
	noise_at += noise_step;
	return noise[noise_at];
}

static unsigned int below(unsigned int n)
{
	return random16() % n;
}

/* An image and what is done to it. Lengths are drawn beforehand, so that
 * the damage can land anywhere in the stream; the payload as it goes. */
#define NO_POSITION 0xFFFFFFFFUL
static struct {
	unsigned int start;
	unsigned int records;
	unsigned char length[260];
	unsigned long size;             /* stream bytes, undamaged */
	unsigned long flip_at, insert_at, delete_at, cut_at;
	unsigned char flip_mask, inserted, after_end, text_hex;
} plan;

/* Where the undamaged stream is. */
static struct {
	unsigned char part[RECPACK_DATA_RECORD_MAX];
	unsigned int at, size;
	unsigned int record;            /* the next data record */
	unsigned char stage;            /* header, records, end, after end, done */
	unsigned long position;         /* of the next byte */
	unsigned long emitted;
	unsigned char insert_done;
} stream;

static void plan_image(void)
{
	unsigned int i, kind = below(200);
	unsigned long span = 0;

	plan.start = random16();
	if (kind == 0) {
		/* About 65536 bytes: the capacity, and past it. */
		plan.records = 257 + below(3);
		for (i = 0; i != plan.records; ++i)
			plan.length[i] = 255;
		plan.length[plan.records - 1] = (unsigned char)(1 + below(255));
	} else {
		plan.records = below(7);
		for (i = 0; i != plan.records; ++i)
			plan.length[i] = (unsigned char)(1 + (below(4) == 0 ? below(255) : below(16)));
	}
	for (i = 0; i != plan.records; ++i)
		span += plan.length[i];
	plan.size = RECPACK_HEADER_SIZE + span + 3UL * plan.records + RECPACK_END_SIZE;
	plan.flip_at = plan.insert_at = plan.delete_at = plan.cut_at = NO_POSITION;
	if (below(4) == 0) {
		plan.flip_at = random16() % plan.size;
		plan.flip_mask = (unsigned char)(1 + below(255));
	}
	if (below(6) == 0) {
		plan.insert_at = random16() % (plan.size + 1);
		plan.inserted = (unsigned char)(below(3) == 0 ? RECPACK_RECORD_MARK : random16());
	}
	if (below(6) == 0)
		plan.delete_at = random16() % plan.size;
	if (below(4) == 0)
		plan.cut_at = random16() % plan.size;
	plan.after_end = below(8) == 0 ? (unsigned char)(1 + below(4)) : 0;
	plan.text_hex = below(16) == 0;

	noise_at = (unsigned char)random16();
	noise_step = (unsigned char)(random16() | 1);
	memset(&stream, 0, sizeof stream);
}

static const char hex_digits[] = "0123456789ABCDEFabcdef";

/* The undamaged stream's next byte, or -1 past its end. */
static int next_part_byte(void)
{
	unsigned char *p = stream.part, n, sum;
	unsigned int i;

	while (stream.at == stream.size) {
		stream.at = 0;
		switch (stream.stage) {
		case 0:
			stream.size = recpack_put_header(p, plan.start);
			if (plan.text_hex) {
				for (i = 1; i != 4; ++i)
					p[i] = (unsigned char)hex_digits[below(sizeof hex_digits - 1)];
			}
			stream.stage = plan.records != 0 ? 1 : 2;
			break;
		case 1:
			n = plan.length[stream.record];
			p[0] = RECPACK_RECORD_MARK;
			p[1] = n;
			sum = n;
			for (i = 0; i != n; ++i)
				sum += p[2 + i] = payload_byte();
			p[2 + n] = (unsigned char)-sum;
			stream.size = n + 3u;
			if (++stream.record == plan.records)
				stream.stage = 2;
			break;
		case 2:
			stream.size = recpack_put_end(p);
			stream.stage = 3;
			break;
		case 3:
			for (i = 0; i != plan.after_end; ++i)
				p[i] = (unsigned char)(below(2) ? RECPACK_RECORD_MARK : random16());
			stream.size = plan.after_end;
			stream.stage = 4;
			break;
		default:
			return -1;
		}
	}
	return p[stream.at++];
}

/* The damaged stream's next byte, or -1 past its end. */
static int next_byte(void)
{
	int byte;

	if (stream.emitted == plan.cut_at)
		return -1;
	if (stream.position == plan.insert_at && !stream.insert_done) {
		stream.insert_done = 1;
		++stream.emitted;
		return plan.inserted;
	}
	do {
		byte = next_part_byte();
		if (byte < 0)
			return -1;
	} while (stream.position++ == plan.delete_at);
	if (stream.position - 1 == plan.flip_at)
		byte ^= plan.flip_mask;
	++stream.emitted;
	return byte;
}
