program game;
{ A small adventure driven by a script of commands: rooms, items, a
  parser of two-word commands, scoring. }
type
  TDir = (North, South, East, West);
  TRoom = record
    name: string[20];
    exits: array[TDir] of Integer;
    item: string[10];
    dark: Boolean;
  end;
  TCommand = record verb, noun: string[10] end;
  TPlayer = object
    room, moves, score: Integer;
    inv: array[1..5] of string[10];
    count: Integer;
    constructor Init;
    function Has(const it: string): Boolean;
    procedure Take(const it: string);
    procedure Report; virtual;
  end;
const
  DirNames: array[TDir] of string[5] = ('north', 'south', 'east', 'west');
  Script: array[1..14] of string[20] = (
    'look', 'take lamp', 'go north', 'look', 'go east', 'take key',
    'go west', 'go west', 'go south', 'go north', 'take coin', 'inventory',
    'drop lamp', 'quit');
var
  rooms: array[1..5] of TRoom;
  p: TPlayer;
  line: Integer;
  done: Boolean;

constructor TPlayer.Init; begin room := 1; moves := 0; score := 0; count := 0 end;
function TPlayer.Has(const it: string): Boolean;
var i: Integer;
begin
  Has := False;
  for i := 1 to count do if inv[i] = it then Has := True;
end;
procedure TPlayer.Take(const it: string);
begin Inc(count); inv[count] := it; Inc(score, 10) end;
procedure TPlayer.Report; begin WriteLn('moves ', moves, ', score ', score) end;

procedure MakeRoom(n: Integer; const nm: string; nn, ss, ee, ww: Integer; const it: string; dk: Boolean);
begin
  with rooms[n] do
  begin
    name := nm; exits[North] := nn; exits[South] := ss; exits[East] := ee; exits[West] := ww;
    item := it; dark := dk;
  end;
end;

function Parse(const s: string): TCommand;
var c: TCommand; i: Integer;
begin
  i := Pos(' ', s);
  if i = 0 then begin c.verb := s; c.noun := '' end
  else begin c.verb := Copy(s, 1, i - 1); c.noun := Copy(s, i + 1, 255) end;
  Parse := c;
end;

procedure Look;
var d: TDir; first: Boolean;
begin
  with rooms[p.room] do
  begin
    if dark and not p.Has('lamp') then begin WriteLn('It is too dark to see.'); Exit end;
    WriteLn('You are in the ', name, '.');
    if item <> '' then WriteLn('There is a ', item, ' here.');
    Write('Exits:'); first := True;
    for d := North to West do
      if exits[d] <> 0 then begin if not first then Write(','); Write(' ', DirNames[d]); first := False end;
    WriteLn;
  end;
end;

procedure Go(const dir: string);
var d: TDir; found: Boolean;
begin
  found := False;
  for d := North to West do
    if DirNames[d] = dir then
    begin
      found := True;
      if rooms[p.room].exits[d] = 0 then WriteLn('You cannot go ', dir, '.')
      else begin p.room := rooms[p.room].exits[d]; Inc(p.moves); WriteLn('You go ', dir, '.') end;
    end;
  if not found then WriteLn('Which way?');
end;

procedure Execute(const c: TCommand);
var i: Integer;
begin
  if c.verb = 'look' then Look
  else if c.verb = 'go' then Go(c.noun)
  else if c.verb = 'take' then
  begin
    if rooms[p.room].item = c.noun then
    begin p.Take(c.noun); rooms[p.room].item := ''; WriteLn('Taken: ', c.noun) end
    else WriteLn('No ', c.noun, ' here.');
  end
  else if c.verb = 'drop' then
  begin
    if p.Has(c.noun) then WriteLn('You keep the ', c.noun, ', it is too useful.')
    else WriteLn('You have no ', c.noun, '.');
  end
  else if c.verb = 'inventory' then
  begin
    Write('You carry:');
    for i := 1 to p.count do Write(' ', p.inv[i]);
    WriteLn;
  end
  else if c.verb = 'quit' then done := True
  else WriteLn('I do not understand "', c.verb, '".');
end;

begin
  MakeRoom(1, 'hall', 2, 0, 0, 0, 'lamp', False);
  MakeRoom(2, 'dark corridor', 0, 1, 3, 4, '', True);
  MakeRoom(3, 'vault', 0, 0, 0, 2, 'key', False);
  MakeRoom(4, 'garden', 5, 0, 2, 0, '', False);
  MakeRoom(5, 'tower', 0, 4, 0, 0, 'coin', False);
  p.Init;
  done := False; line := 0;
  while not done and (line < 14) do
  begin
    Inc(line);
    WriteLn('> ', Script[line]);
    Execute(Parse(Script[line]));
  end;
  p.Report;
end.
