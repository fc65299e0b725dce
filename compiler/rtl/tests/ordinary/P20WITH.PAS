program P20With;
{ WITH on records, nested records and pointers to records. }
type
  TDate = record
    Day, Month, Year: LONGINT;
  end;
  TPerson = record
    Name: STRING[20];
    Born: TDate;
    Age: LONGINT;
  end;
  PPerson = ^TPerson;
var
  p: TPerson;
  q: PPerson;
  people: array [1..2] of TPerson;
  i: LONGINT;
begin
  with p do
  begin
    Name := 'Ada';
    Age := 36;
    with Born do
    begin
      Day := 10; Month := 12; Year := 1815;
    end;
  end;
  WriteLn(p.Name, ' ', p.Born.Day, '.', p.Born.Month, '.', p.Born.Year, ' ', p.Age);
  New(q);
  with q^, Born do
  begin
    Name := 'Alan';
    Day := 23; Month := 6; Year := 1912;
    Age := 41;
  end;
  WriteLn(q^.Name, ' ', q^.Born.Year, ' ', q^.Age);
  Dispose(q);
  for i := 1 to 2 do
    with people[i] do
    begin
      Name := 'P' + Chr(48 + i);
      Age := i * 10;
    end;
  for i := 1 to 2 do
    with people[i] do
      WriteLn(Name, ' ', Age);
end.
