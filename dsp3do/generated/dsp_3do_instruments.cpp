// Adds two operand words in the top half of an int32, so carry and overflow fall at bit 31, then
// clips the sum and stores its high half.
int dsp3DO::add_6_3MDB7BH(uint32 location)
{

	int32 aluA,aluB;

//label_0x0:
	_A1=(ireadh(((NMem[location+0x1])&0x3FF)));
	_A2=(ireadh(((NMem[location+0x2])&0x3FF)));
	dspTouch(((NMem[location+0x3])&0x3FF));
	aluA=(((int32)_A1)<<16);
	aluB=(((int32)_A2)<<16);
	_Y=(aluA+aluB)&0xfffff000;
	flags.C=ADDCFLAG(aluA,aluB,_Y);
	flags.V=ADDVFLAG(aluA,aluB,_Y);
	if(((uint32)_Y)>>16)flags.Z=0; else flags.Z=1;
	if(_Y<0)flags.N=1; else flags.N=0;
	if(_Y&0xf000)flags.X=0; else flags.X=1;
	_Y=dspCLIP(_Y,flags.V,flags.N);
	DSPPCNT-=4;
	iwriteh(((NMem[location+0x3])&0x3FF),((uint32)_Y)>>16);

	nrc=NMem[location+0x4];
	PC=location+0x5;
	return 0;

}

// The registration loop starts at index 1, so this lone 0 registers nothing.
const uint32 entrylist_add_6_3MDB7BH[]={0};

