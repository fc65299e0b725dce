program subrange;
{ Subranges bounded by character literals and by constants of an
  enumeration, as types, as array indexes and in FOR loops. }
type
  CapitalLetter = 'A'..'Z';
  Digit = '0'..'9';
  Device = (d0, d1, d2, d3, d4);
const
  MinDevice = d1;
  MaxDevice = d3;
  First = 'b';
type
  DeviceRec = record n: LongInt end;
  Middle = MinDevice..MaxDevice;
var
  freq: array['a'..'z'] of LongInt;
  devices: array[MinDevice..MaxDevice] of DeviceRec;
  tail: array[First..'e'] of Char;
  c: CapitalLetter;
  ch: Char;
  d: Middle;
  dg: Digit;
  total: LongInt;
begin
  for ch := 'a' to 'z' do freq[ch] := 0;
  freq['c'] := 5; freq['z'] := 26;
  c := 'Q';
  for d := MinDevice to MaxDevice do devices[d].n := Ord(d) * 10;
  for ch := First to 'e' do tail[ch] := Chr(Ord(ch) - 32);
  WriteLn(freq['c'], ' ', freq['z'], ' ', c, ' ', devices[d2].n, ' ', devices[MaxDevice].n);
  WriteLn(SizeOf(devices), ' ', SizeOf(freq), ' ', SizeOf(tail), ' ', SizeOf(CapitalLetter));
  WriteLn(Ord(Low(Middle)), ' ', Ord(High(Middle)), ' ', Low(CapitalLetter), High(CapitalLetter));
  total := 0;
  for dg := '0' to '9' do total := total + Ord(dg) - Ord('0');
  WriteLn(total, ' ', tail['b'], tail['e']);
end.
