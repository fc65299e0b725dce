program P15Chars;
{ Characters: ORD, CHR, SUCC, PRED, comparisons, a Caesar cipher. }
var
  c: CHAR;
  s, r: STRING;
  i, count: LONGINT;
begin
  for c := 'A' to 'F' do Write(c, Ord(c):4);
  WriteLn;
  WriteLn(Succ('a'), Pred('z'), Chr(48 + 7));
  s := 'Attack at Dawn!';
  r := '';
  for i := 1 to Length(s) do
  begin
    c := s[i];
    if (c >= 'a') and (c <= 'z') then
      c := Chr((Ord(c) - Ord('a') + 3) mod 26 + Ord('a'))
    else if (c >= 'A') and (c <= 'Z') then
      c := Chr((Ord(c) - Ord('A') + 3) mod 26 + Ord('A'));
    r := r + c;
  end;
  WriteLn(r);
  count := 0;
  for i := 1 to Length(s) do
    if s[i] = 'a' then count := count + 1;
  WriteLn('a: ', count);
  c := #65;
  WriteLn(c, ' ', #66, ' ', ^A = #1);
  WriteLn('x':3, 'y':1, 'z':0);
end.
