program mix;
type
  TColor = (Red, Green, Blue, Yellow);
  TColors = set of TColor;
  TChars = set of Char;
var
  cs: TColors; c: TColor; vowels, seen: TChars; ch: Char;
  s, t: string; i, code: Integer; r: Real; n: LongInt;
  x: Double;
function Peek: Char; begin Peek := s[i] end;
begin
  cs := [Red, Blue];
  Include(cs, Yellow);
  for c := Red to Yellow do if c in cs then Write(Ord(c), ' ');
  WriteLn;
  vowels := ['a', 'e', 'i', 'o', 'u'];
  s := 'programming in pascal'; seen := [];
  n := 0;
  for i := 1 to Length(s) do
  begin
    if Peek in vowels then Inc(n);
    seen := seen + [s[i]];
  end;
  WriteLn(n);
  t := '';
  for ch := 'a' to 'z' do if ch in seen then t := t + ch;
  WriteLn(t);
  t := 'x' + Peek + 'y';
  WriteLn(t);
  r := 3.5; x := r * 2 + 0.25;
  WriteLn(r:8:3, ' ', x:0:2, ' ', Trunc(x), ' ', Round(r));
  Str(12345, t); WriteLn(t, ' ', Length(t));
  Val('678', i, code); WriteLn(i + 1, ' ', code);
  Val('12x', i, code); WriteLn(code);
  Str(r:6:2, t); WriteLn('[', t, ']');
  WriteLn(Copy(s, 1, 7), ' ', Pos('pascal', s));
  Delete(s, 1, 12); Insert('fun ', s, 1); WriteLn(s);
  case s[1] of 'a'..'m': WriteLn('first half'); 'n'..'z': WriteLn('second half') end;
end.
