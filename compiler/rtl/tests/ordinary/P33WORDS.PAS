program P33Words;
{ Reads lines from standard input until its end: counts lines, words and
  characters and the most frequent letter. }
var
  line: STRING;
  lines, words, chars, i, best: LONGINT;
  inword: BOOLEAN;
  freq: array [0..25] of LONGINT;
  c: CHAR;
begin
  lines := 0; words := 0; chars := 0;
  for i := 0 to 25 do freq[i] := 0;
  while not Eof(Input) do
  begin
    ReadLn(line);
    lines := lines + 1;
    chars := chars + Length(line);
    inword := False;
    for i := 1 to Length(line) do
    begin
      c := UpCase(line[i]);
      if (c >= 'A') and (c <= 'Z') then
      begin
        freq[Ord(c) - Ord('A')] := freq[Ord(c) - Ord('A')] + 1;
        if not inword then words := words + 1;
        inword := True;
      end
      else
        inword := False;
    end;
    WriteLn(lines:3, ': ', line);
  end;
  best := 0;
  for i := 1 to 25 do
    if freq[i] > freq[best] then best := i;
  WriteLn(lines, ' lines, ', words, ' words, ', chars, ' characters');
  WriteLn('most frequent: ', Chr(Ord('A') + best), ' (', freq[best], ')');
end.
