program P12Sets;
{ Sets of enumerations and characters: constructors, IN, operators,
  comparisons, Include and Exclude. }
type
  TDay = (Mon, Tue, Wed, Thu, Fri, Sat, Sun);
  TDays = set of TDay;
var
  work, weekend, all, some: TDays;
  d: TDay;
  letters, vowels: set of CHAR;
  c: CHAR;
  s: STRING;
  i: LONGINT;
  small: set of 0..15;
begin
  work := [Mon..Fri];
  weekend := [Sat, Sun];
  all := work + weekend;
  for d := Mon to Sun do
    if d in work then Write('W') else Write('-');
  WriteLn;
  WriteLn(all = [Mon..Sun], ' ', work <= all, ' ', all <= work, ' ', weekend >= [Sun]);
  some := all - [Tue, Thu] ;
  some := some * [Mon, Tue, Wed, Sat];
  for d := Mon to Sun do
    if d in some then Write(Ord(d), ' ');
  WriteLn;
  Include(some, Sun);
  Exclude(some, Mon);
  for d := Mon to Sun do
    if d in some then Write(Ord(d), ' ');
  WriteLn;
  vowels := ['a', 'e', 'i', 'o', 'u'];
  letters := [];
  s := 'the quick brown fox';
  for i := 1 to Length(s) do
    if s[i] in ['a'..'z'] then
      letters := letters + [s[i]];
  for c := 'a' to 'z' do
    if c in letters - vowels then Write(c);
  WriteLn;
  WriteLn(letters <> [], ' ', 'q' in letters, ' ', 'z' in letters);
  small := [1, 3, 5..8];
  for i := 0 to 15 do
    if i in small then Write(i, ' ');
  WriteLn;
  i := 5;
  WriteLn(i in [1..4], ' ', i in [2, 5, 9], ' ', i + 1 in [i..i + 2]);
end.
