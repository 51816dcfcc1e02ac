#include "acore.h"

//000: 6627 8000 8000 8000           [out] <= Y <= (A1<<4)+(A2<<4) CLIP { A1<=[in1], A2<=[in2], BS<=0x7 }
//004: 8380                          Sleep
//005: 8000                          NOP


/*****************************************************
T:0001, F:0002, M:000A, A:0000, V:0001  in1
T:0001, F:0002, M:000A, A:0000, V:0002  in2
T:0001, F:0002, M:000A, A:0000, V:0003  out
T:0008, A:0006  ticks
*****************************************************/

#define	dsp3do_clocks_add_6_3MDB7BH	6
#define	dsp3do_words_add_6_3MDB7BH	4

const uint32 _dsp_3do_pattern_add_6_3MDB7BH[]=
{
	/*000*/ 0x6627, 0x0FFFF, 0x8000, 0x2FC00, 0x8000, 0x2FC00, 0x8000, 0x2FC00
};


struct dsp_3do_static_table
{
	const uint32 *pattern;
	const char *name;
	uint32 clock_count;
	uint32 size;
};
const dsp_3do_static_table dsp_3do_instruments[]=
{
	{_dsp_3do_pattern_add_6_3MDB7BH,		"add_6_3MDB7BH",		dsp3do_clocks_add_6_3MDB7BH,		dsp3do_words_add_6_3MDB7BH}
};
