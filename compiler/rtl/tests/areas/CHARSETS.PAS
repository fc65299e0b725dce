program CharSets;
{ Sets over character and enumeration subranges, and arrays indexed by
  them. }
type
  TLetter = 'a'..'z';
  TColour = (Red, Orange, Yellow, Green, Blue, Indigo, Violet);
  TWarm = Red..Yellow;
var
  seen: set of TLetter;
  count: array [TLetter] of LONGINT;
  warm: set of TWarm;
  c: TLetter;
  k: TColour;
  s: STRING;
  i: LONGINT;
begin
  s := 'hello world';
  seen := [];
  for c := 'a' to 'z' do count[c] := 0;
  for i := 1 to Length(s) do
    if (s[i] >= 'a') and (s[i] <= 'z') then
    begin
      seen := seen + [s[i]];
      count[s[i]] := count[s[i]] + 1;
    end;
  for c := 'a' to 'z' do
    if c in seen then Write(c, count[c], ' ');
  WriteLn;
  warm := [Red, Yellow];
  for k := Red to Violet do
    if (k <= Yellow) and (k in warm) then Write(Ord(k), ' ');
  WriteLn;
end.
